// `tasks pull` and `tasks submit`: command lines to records (with the tree's one short option),
// refusals, help texts.
#include "cli/grammar/tasks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using tasks::PullArgs;
using tasks::SubmitArgs;

TEST(TasksGrammar, PullCommandLinesYieldRecords) {
  // `words` is the command line and `want` the complete record it must produce.
  struct Case {
    std::vector<std::string> words;
    PullArgs want;
  };
  // Short form, long form, `--out=dir` and an option placed before the positional must all give
  // the same record. Rows without an output option expect `batch`, the default. Zero is a valid
  // limit, while -1 is refused in the test below.
  const Case cases[] = {
      {{"tasks", "pull", "drv_1"}, {.derivation = "drv_1", .out = "batch"}},
      {{"tasks", "pull", "drv_1", "-o", "dir"}, {.derivation = "drv_1", .out = "dir"}},
      {{"tasks", "pull", "drv_1", "--out", "dir"}, {.derivation = "drv_1", .out = "dir"}},
      {{"tasks", "pull", "-o", "dir", "drv_1"}, {.derivation = "drv_1", .out = "dir"}},
      {{"tasks", "pull", "drv_1", "--out=dir"}, {.derivation = "drv_1", .out = "dir"}},
      {{"tasks", "pull", "drv_1", "--limit", "0"},
       {.derivation = "drv_1", .out = "batch", .limit = 0}},
  };
  for (const auto& c : cases) {
    // The words are printed on failure because all cases share this one expectation.
    EXPECT_EQ(record<PullArgs>(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(TasksGrammar, SubmitCommandLinesYieldRecords) {
  // Shared by both command lines below. It leaves `batch_id` at its default, so an omitted
  // `--batch-id` must come out of parsing unset by the command line.
  const SubmitArgs ordered = {
      .derivation = "drv_1", .file = "rows.jsonl", .prompt_hash = "h", .model = "m"};
  EXPECT_EQ(record<SubmitArgs>(
                {"tasks", "submit", "drv_1", "rows.jsonl", "--prompt-hash", "h", "--model", "m"}),
            ordered);
  // Options and positionals may be interleaved.
  EXPECT_EQ(record<SubmitArgs>(
                {"tasks", "submit", "--model", "m", "drv_1", "--prompt-hash", "h", "rows.jsonl"}),
            ordered);
  // Starts from a copy, so the batch id is the only field in which the two expected records
  // differ.
  SubmitArgs with_batch = ordered;
  with_batch.batch_id = "b-1";
  EXPECT_EQ(record<SubmitArgs>({"tasks", "submit", "drv_1", "rows.jsonl", "--prompt-hash", "h",
                                "--model", "m", "--batch-id", "b-1"}),
            with_batch);
}

TEST(TasksGrammar, RefusesBadCommandLines) {
  // An empty output directory and an empty file name are refused, unlike the empty `--intent=` of
  // `task start`. `-o a --out b` counts as one option given twice. `-l` fails because `--limit`
  // has no short form, and `-o` fails under `submit` because it belongs to `pull`. Both
  // credentials are required, so leaving out either one is an error.
  const std::vector<std::vector<std::string>> refused = {
      {"tasks", "pull"},
      {"tasks", "pull", "drv_1", "extra"},
      {"tasks", "pull", "drv_1", "-o", ""},
      {"tasks", "pull", "drv_1", "-o", "a", "--out", "b"},
      {"tasks", "pull", "drv_1", "--limit", "-1"},
      {"tasks", "pull", "drv_1", "--limit", "ten"},
      {"tasks", "pull", "drv_1", "-l", "3"},
      {"tasks", "submit", "drv_1", "rows.jsonl", "--prompt-hash", "h"},
      {"tasks", "submit", "drv_1", "rows.jsonl", "--model", "m"},
      {"tasks", "submit", "drv_1", "--prompt-hash", "h", "--model", "m"},
      {"tasks", "submit", "drv_1", "", "--prompt-hash", "h", "--model", "m"},
      {"tasks", "submit", "drv_1", "f", "g", "--prompt-hash", "h", "--model", "m"},
      {"tasks", "submit", "drv_1", "f", "-o", "x", "--prompt-hash", "h", "--model", "m"},
      {"tasks", "push"},
  };
  for (const auto& words : refused) expect_usage_error(words);
  // With everything but the model present, the message must point at `--model` and show its value
  // name.
  EXPECT_NE(
      run({"tasks", "submit", "drv_1", "f", "--prompt-hash", "h"}).err.find("--model <MODEL>"),
      std::string::npos);
}

TEST(TasksGrammar, BareGroupShowsItsHelpOnStderr) {
  ParseOutcome o = run({"tasks"});
  // Both facts matter to scripts: the status is that of a usage error, and the help goes to the
  // error stream.
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(appear_in_order(o.err, {"pull", "submit", "help"})) << o.err;
}

// Collects "<path>: -<c>" for every short option below `cmd`.
void collect_short_options(const Command& cmd, const std::string& path,
                           std::vector<std::string>& found) {
  for (const auto& a : cmd.args()) {
    // A zero character means the argument has no short form.
    if (a.short_flag_char() != 0) found.push_back(path + ": -" + a.short_flag_char());
  }
  // The path grows by one name per level, such as "quorvex", "quorvex tasks", "quorvex tasks
  // pull", so a find tells where the option sits.
  for (const auto& sub : cmd.subcommands()) {
    collect_short_options(sub, path + " " + sub.name(), found);
  }
}

// The whole list is compared, so a short option added to any other command fails here, and so does
// removing `-o`. The same rule is checked in the tree rules test with a slightly different text
// format; a deliberate change has to touch both.
TEST(TasksGrammar, OutOfPullIsTheOneShortOptionOfTheTree) {
  Command root = Args::command_tree({});
  std::vector<std::string> found;
  collect_short_options(root, "quorvex", found);
  EXPECT_EQ(found, std::vector<std::string>{"quorvex tasks pull: -o"});
}

// The texts each help page must contain. Command summaries occur twice, once under the group and
// once under the command itself, and have to be kept equal.
const HelpCase kHelpCases[] = {
    {{"tasks"},
     {
         "Delegated computation: pull rows to disk, submit results with credentials for "
         "golden-checked acceptance",
         "Pull the recipe + pending source rows to disk for local computation",
         "Submit computed rows (JSONL) with credentials for acceptance",
     }},
    {{"tasks", "pull"},
     {
         "Pull the recipe + pending source rows to disk for local computation",
         "Derivation id (`drv_…`)",
         "Output directory — writes `recipe.json` + `rows.jsonl`",
         "Max pending rows to pull (goldens always included on top)",
     }},
    {{"tasks", "submit"},
     {
         "Submit computed rows (JSONL) with credentials for acceptance",
         "Derivation id (`drv_…`)",
         R"qx(JSONL file: one `{"sourceEntryId":"ent_…","cells":{code:value}}` per line)qx",
         "Credential: prompt hash you computed against (from `recipe.json`)",
         "Credential: model that produced the extraction",
         "Idempotency key. Auto-generated when omitted; reuse only to retry a *rejected* batch "
         "after fixing it (accepted ids are burned)",
     }},
};

TEST(TasksGrammar, HelpShowsEveryTextConnectionFlagsFirst) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
  std::string pull = help_of({"tasks", "pull"});
  std::vector<std::string> order = conn_flags();
  // An argument with a short form is listed with both spellings in one entry, the short one first.
  order.insert(order.end(), {"-o, --out <OUT>", "--limit <LIMIT>"});
  EXPECT_TRUE(appear_in_order(pull, order)) << pull;
  // The default is shown in the help as well as filled into the record, so changing it also
  // affects the record cases above.
  EXPECT_NE(pull.find("[default: batch]"), std::string::npos) << pull;
  std::string submit = help_of({"tasks", "submit"});
  // Assigning afresh drops the two `pull` entries before the `submit` options are added.
  order = conn_flags();
  order.insert(order.end(),
               {"--prompt-hash <PROMPT_HASH>", "--model <MODEL>", "--batch-id <BATCH_ID>"});
  EXPECT_TRUE(appear_in_order(submit, order)) << submit;
  // The positionals get a check of their own, which fixes their order relative to each other
  // without saying where they stand among the options.
  EXPECT_TRUE(appear_in_order(submit, {"<DERIVATION>", "<FILE>"})) << submit;
}

// `<DERIVATION>` occurs under both commands, so a row is identified by command and argument
// together. Unlike the help cases above, which only ask that a text is shown, these tie each text
// to its argument.
const RowCase kRowCases[] = {
    {{"tasks", "pull"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"tasks", "pull"},
     "-o, --out <OUT>",
     "Output directory — writes `recipe.json` + `rows.jsonl`"},
    {{"tasks", "pull"},
     "--limit <LIMIT>",
     "Max pending rows to pull (goldens always included on top)"},
    {{"tasks", "submit"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"tasks", "submit"},
     "<FILE>",
     R"qx(JSONL file: one `{"sourceEntryId":"ent_…","cells":{code:value}}` per line)qx"},
    {{"tasks", "submit"},
     "--prompt-hash <PROMPT_HASH>",
     "Credential: prompt hash you computed against (from `recipe.json`)"},
    {{"tasks", "submit"}, "--model <MODEL>", "Credential: model that produced the extraction"},
    {{"tasks", "submit"},
     "--batch-id <BATCH_ID>",
     "Idempotency key. Auto-generated when omitted; reuse only to retry a *rejected* batch after "
     "fixing it (accepted ids are burned)"},
};

TEST(TasksGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
