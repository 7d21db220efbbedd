// `pipeline init`: command lines to `PipelineInitArgs` (comma-split column lists), refusals, help.
#include "cli/grammar/pipeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using pipeline::PipelineInitArgs;

TEST(PipelineGrammar, CommandLinesYieldRecords) {
  struct Case {
    std::vector<std::string> words;
    PipelineInitArgs want;
  };
  const Case cases[] = {
      {{"pipeline", "init", "--name", "leads"}, {.name = "leads"}},
      // Every occurrence is split at ","; the elements of all occurrences keep their order.
      {{"pipeline", "init", "--name", "leads", "--raw-columns", "url:text:unique,title:text",
        "--raw-columns", "price:number"},
       {.name = "leads", .raw_columns = {"url:text:unique", "title:text", "price:number"}}},
      {{"pipeline", "init", "--clean-columns=need:text:required,score:number", "--name", "n"},
       {.name = "n", .clean_columns = {"need:text:required", "score:number"}}},
      // Only the column lists are split: a brief with commas stays one value.
      {{"pipeline", "init", "--name", "n", "--source", "fetch a, b, and c"},
       {.name = "n", .source = "fetch a, b, and c"}},
      {{"pipeline", "init", "--name", "需求 · raw", "--url", "http://x"},
       {.conn = {.url = "http://x"}, .name = "需求 · raw"}},
      // Empty pieces between delimiters are kept as the parser found them.
      {{"pipeline", "init", "--name", "n", "--raw-columns", "a,,b"},
       {.name = "n", .raw_columns = {"a", "", "b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record<PipelineInitArgs>(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(PipelineGrammar, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"pipeline", "init"},
      {"pipeline", "init", "--name", "a", "--name", "b"},
      {"pipeline", "init", "--name", "a", "--source", "x", "--source", "y"},
      {"pipeline", "init", "--name", "a", "extra"},
      {"pipeline", "init", "--name", "a", "--raw-columns"},
      // One value per occurrence: the word after it is a stray positional, not a second spec.
      {"pipeline", "init", "--name", "a", "--raw-columns", "url:text", "title:text"},
      {"pipeline", "init", "--name", "a", "--clean-columns", "need:text", "score:number"},
      {"pipeline", "init", "--name", "a", "--bogus"},
      {"pipeline", "start"},
  };
  for (const auto& words : refused) expect_usage_error(words);
}

TEST(PipelineGrammar, BareGroupShowsItsHelpOnStderr) {
  ParseOutcome o = run({"pipeline"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("init"), std::string::npos) << o.err;
}

const HelpCase kHelpCases[] = {
    {{"pipeline"},
     {
         "Collect→clean→verify pipeline scaffolding: append-only raw sheet + clean target in one "
         "command, with next steps + the AGENTS.md stanza",
         "Create the collect→clean→verify skeleton: an append-only raw sheet + a clean target "
         "sheet, then print next steps and the AGENTS.md stanza",
     }},
    {{"pipeline", "init"},
     {
         "Create the collect→clean→verify skeleton: an append-only raw sheet + a clean target "
         "sheet, then print next steps and the AGENTS.md stanza",
         "Pipeline name — sheets are created as `<name> · raw` / `<name> · clean`",
         "Raw-sheet columns (same spec as `table create --columns`), e.g. "
         "`url:text:unique,title:text,price:number`. First column = primary key; put the natural "
         "dedupe key first and mark it `unique` so re-crawls skip duplicates instead of stacking "
         "them",
         "The crawl brief for the raw sheet — what to fetch and where from. Lands in the raw "
         "table's description, which is what the 「collect one round」 instruction inlines and "
         "`quorvex table schema` prints back. Skip it and every later collection round starts with "
         "no brief",
         "Clean-target business columns the extraction will fill, e.g. "
         "`need:text:required,score:number`. The eight `_`-prefixed system columns (`_status`, "
         "`_model`, …) are injected by the server when the derivation is created — do not declare "
         "them here",
     }},
};

TEST(PipelineGrammar, HelpShowsEveryText) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
}

TEST(PipelineGrammar, HelpListsConnectionFlagsFirst) {
  std::string help = help_of({"pipeline", "init"});
  std::vector<std::string> order = conn_flags();
  order.insert(order.end(), {"--name <NAME>", "--raw-columns <RAW_COLUMNS>", "--source <SOURCE>",
                             "--clean-columns <CLEAN_COLUMNS>"});
  EXPECT_TRUE(appear_in_order(help, order)) << help;
}

const RowCase kRowCases[] = {
    {{"pipeline", "init"},
     "--name <NAME>",
     "Pipeline name — sheets are created as `<name> · raw` / `<name> · clean`"},
    {{"pipeline", "init"},
     "--raw-columns <RAW_COLUMNS>",
     "Raw-sheet columns (same spec as `table create --columns`), e.g. "
     "`url:text:unique,title:text,price:number`. First column = primary key; put the natural "
     "dedupe key first and mark it `unique` so re-crawls skip duplicates instead of stacking them"},
    {{"pipeline", "init"},
     "--source <SOURCE>",
     "The crawl brief for the raw sheet — what to fetch and where from. Lands in the raw table's "
     "description, which is what the 「collect one round」 instruction inlines and `quorvex table "
     "schema` prints back. Skip it and every later collection round starts with no brief"},
    {{"pipeline", "init"},
     "--clean-columns <CLEAN_COLUMNS>",
     "Clean-target business columns the extraction will fill, e.g. "
     "`need:text:required,score:number`. The eight `_`-prefixed system columns (`_status`, "
     "`_model`, …) are injected by the server when the derivation is created — do not declare them "
     "here"},
};

TEST(PipelineGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
