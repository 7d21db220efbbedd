// `derive` and its eleven subcommands: command lines to records, refusals, help texts.
#include "cli/grammar/derive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using namespace derive;  // NOLINT(google-build-using-namespace): every record of the family.

const std::vector<std::string> kCreate = {
    "derive",        "create", "--target",  "sht_t",
    "--source",      "sht_s",  "--name",    "Needs",
    "--prompt-file", "p.md",   "--columns", "need:text:required,score:number",
    "--golden-file", "g.json"};

std::vector<std::string> plus(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(DeriveGrammar, CreateYieldsRecord) {
  const DeriveCreateArgs base = {.target = "sht_t",
                                 .source = "sht_s",
                                 .name = "Needs",
                                 .prompt_file = "p.md",
                                 .columns = "need:text:required,score:number",
                                 .golden_file = "g.json"};
  EXPECT_EQ(record<DeriveCreateArgs>(kCreate), base);

  DeriveCreateArgs full = base;
  full.purpose = "我想分析 AI 应用趋势然后做新产品";
  full.draft = true;
  full.conn.url = "http://h";
  EXPECT_EQ(record<DeriveCreateArgs>(plus(
                kCreate,
                {"--draft", "--purpose", "我想分析 AI 应用趋势然后做新产品", "--url", "http://h"})),
            full);

  // Empty texts are accepted; paths of files that do not exist reach the record unchanged.
  const DeriveCreateArgs empty_texts = {.target = "not-a-sheet-id",
                                        .source = "sht_s",
                                        .name = "",
                                        .purpose = "",
                                        .prompt_file = "/no/such/prompt.md",
                                        .columns = "c:text",
                                        .golden_file = "missing.json"};
  EXPECT_EQ(
      record<DeriveCreateArgs>({"derive", "create", "--golden-file", "missing.json", "--columns",
                                "c:text", "--prompt-file", "/no/such/prompt.md", "--purpose", "",
                                "--name=", "--source", "sht_s", "--target", "not-a-sheet-id"}),
      empty_texts);
}

TEST(DeriveGrammar, LifecycleCommandLinesYieldRecords) {
  EXPECT_EQ(record<DeriveStatusArgs>({"derive", "status", "drv_1"}),
            (DeriveStatusArgs{.derivation = "drv_1"}));
  EXPECT_EQ(record<DeriveResumeArgs>({"derive", "resume", "drv_1", "--reason", "fixed"}),
            (DeriveResumeArgs{.derivation = "drv_1", .reason = "fixed"}));
  EXPECT_EQ(
      record<DeriveUpdateGoldensArgs>(
          {"derive", "update-goldens", "drv_1", "--golden-file", "g.json", "--reason", ""}),
      (DeriveUpdateGoldensArgs{.derivation = "drv_1", .golden_file = "g.json", .reason = ""}));
  EXPECT_EQ(record<DeriveResultTableArgs>({"derive", "result-table", "drv_1", "--name", "Result"}),
            (DeriveResultTableArgs{.derivation = "drv_1", .name = "Result"}));
  EXPECT_EQ(record<DeriveReviseArgs>(
                {"derive", "revise", "--prompt-file", "p2.md", "drv_1", "--reason", "v2"}),
            (DeriveReviseArgs{.derivation = "drv_1", .prompt_file = "p2.md", .reason = "v2"}));
}

TEST(DeriveGrammar, OverrideSetIsGreedyAndNeverSplit) {
  const DeriveOverrideArgs two = {
      .derivation = "drv_1", .row = "ent_1", .set = {"a=1", "b=2"}, .reason = "r"};
  struct Case {
    std::vector<std::string> words;
    DeriveOverrideArgs want;
  };
  const Case cases[] = {
      {{"derive", "override", "drv_1", "--row", "ent_1", "--set", "a=1", "--set", "b=2", "--reason",
        "r"},
       two},
      {{"derive", "override", "drv_1", "--row", "ent_1", "--set", "a=1", "b=2", "--reason", "r"},
       two},
      {{"derive", "override", "drv_1", "--row", "ent_1", "--reason", "r"},
       {.derivation = "drv_1", .row = "ent_1", .reason = "r"}},
      {{"derive", "override", "drv_1", "--row", "ent_1", "--set", "note=a,b", "--reason", "r"},
       {.derivation = "drv_1", .row = "ent_1", .set = {"note=a,b"}, .reason = "r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record<DeriveOverrideArgs>(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(DeriveGrammar, RuleLayerActionsShareARecordButNotAVariant) {
  const DeriveReasonArgs args = {.derivation = "drv_1", .reason = "stop it"};
  EXPECT_EQ(record<Disable>({"derive", "disable", "drv_1", "--reason", "stop it"}), Disable{args});
  EXPECT_EQ(record<Enable>({"derive", "enable", "drv_1", "--reason", "stop it"}), Enable{args});
  EXPECT_EQ(record<Unlock>({"derive", "unlock", "--reason", "stop it", "drv_1"}), Unlock{args});

  ParseOutcome o = run({"derive", "disable", "drv_1", "--reason", "x"});
  ASSERT_TRUE(o.args);
  EXPECT_NE(find_record<Disable>(o.args->command), nullptr);
  EXPECT_EQ(find_record<Enable>(o.args->command), nullptr);
  EXPECT_EQ(find_record<Unlock>(o.args->command), nullptr);
}

TEST(DeriveGrammar, PendingVerdictsYieldRecords) {
  EXPECT_EQ(record<Approve>({"derive", "pending", "approve", "drv_1"}),
            Approve{{.derivation = "drv_1"}});
  EXPECT_EQ(record<Reject>({"derive", "pending", "reject", "drv_1", "--reason", "gate stays"}),
            (Reject{{.derivation = "drv_1", .reason = "gate stays"}}));
  ParseOutcome o = run({"derive", "pending", "reject", "drv_1"});
  ASSERT_TRUE(o.args);
  EXPECT_EQ(find_record<Approve>(o.args->command), nullptr);
}

TEST(DeriveGrammar, RefusesBadCommandLines) {
  std::vector<std::vector<std::string>> refused = {
      plus(kCreate, {"--draft", "--draft"}),
      plus(kCreate, {"--target", "again"}),
      plus(kCreate, {"--draft=true"}),
      plus(kCreate, {"extra"}),
      plus(kCreate, {"--bogus"}),
      {"derive", "create", "--target", "t", "--source", "s", "--name", "n", "--prompt-file", "",
       "--columns", "c", "--golden-file", "g"},
      {"derive", "create", "--target", "t", "--source", "s", "--name", "n", "--prompt-file", "p",
       "--columns", "c", "--golden-file="},
      {"derive", "status"},
      {"derive", "status", "drv_1", "drv_2"},
      {"derive", "resume", "drv_1"},
      {"derive", "update-goldens", "drv_1", "--golden-file", "g"},
      {"derive", "update-goldens", "drv_1", "--golden-file", "", "--reason", "r"},
      {"derive", "result-table", "drv_1"},
      {"derive", "result-table", "drv_1", "--name", "a", "--name", "b"},
      {"derive", "revise", "drv_1", "--prompt-file", "p"},
      {"derive", "revise", "drv_1", "--prompt-file", "", "--reason", "r"},
      {"derive", "override", "drv_1", "--row", "r", "--set", "a=1"},
      {"derive", "override", "drv_1", "--row", "r", "--reason", "x", "--set"},
      {"derive", "override", "drv_1", "--row", "a", "--row", "b", "--reason", "x"},
      // A word after the values of `--set` is one more value, so the id is then missing.
      {"derive", "override", "--row", "r", "--reason", "x", "--set", "a=1", "drv_1"},
      {"derive", "disable", "drv_1"},
      {"derive", "enable", "drv_1"},
      {"derive", "unlock", "drv_1"},
      {"derive", "disable", "--reason", "r"},
      {"derive", "disable", "drv_1", "--reason", "a", "--reason", "b"},
      {"derive", "pending", "approve"},
      {"derive", "pending", "approve", "drv_1", "--reason", "a", "--reason", "b"},
      {"derive", "pending", "hold", "drv_1"},
      {"derive", "approve", "drv_1"},
      {"derive", "nothing"},
  };
  const char* required[] = {"--target",      "--source",  "--name",
                            "--prompt-file", "--columns", "--golden-file"};
  for (const char* flag : required) {
    std::vector<std::string> words = {"derive", "create"};
    for (size_t i = 2; i < kCreate.size(); i += 2) {
      if (kCreate[i] != flag) words.insert(words.end(), {kCreate[i], kCreate[i + 1]});
    }
    refused.push_back(words);
  }
  for (const auto& words : refused) expect_usage_error(words);
}

TEST(DeriveGrammar, BareGroupsShowTheirHelpOnStderr) {
  ParseOutcome derive = run({"derive"});
  EXPECT_EQ(derive.status, 2);
  EXPECT_TRUE(appear_in_order(
      derive.err, {"create", "status", "resume", "update-goldens", "result-table", "disable",
                   "enable", "unlock", "revise", "override", "pending", "help"}))
      << derive.err;
  ParseOutcome pending = run({"derive", "pending"});
  EXPECT_EQ(pending.status, 2);
  EXPECT_TRUE(appear_in_order(pending.err, {"approve", "reject", "help"})) << pending.err;
}

TEST(DeriveGrammar, RefusalsNameTheirReason) {
  // The id written after `--set` values went to `--set`, so the positional is what is missing.
  expect_usage_error_naming(
      {"derive", "override", "--row", "r", "--reason", "x", "--set", "a=1", "drv_1"},
      "<DERIVATION>");
  expect_usage_error_naming({"derive", "disable", "drv_1"}, "--reason <REASON>");
  expect_usage_error_naming({"derive", "pending", "approve"}, "<DERIVATION>");
  expect_usage_error_naming({"derive", "approve", "drv_1"}, "approve");
}

TEST(DeriveGrammar, HelpSubcommandReachesNestedCommands) {
  ParseOutcome o = run({"help", "derive", "pending", "approve"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, help_of({"derive", "pending", "approve"}));
  ParseOutcome via_group = run({"derive", "help", "pending", "reject"});
  EXPECT_EQ(via_group.status, 0);
  EXPECT_EQ(via_group.out, help_of({"derive", "pending", "reject"}));
}

const HelpCase kHelpCases[] = {
    {{"derive"},
     {
         "Derivation recipes (prompt + output contract + golden rows)",
         "Create a derivation recipe: prompt + output contract + golden rows. With `--draft`, the "
         "line waits for a person to sign the goldens off before it hands out any work — use it "
         "when you wrote those answers",
         "Edge status: pending / pulled-outstanding batches / covered (ADR 0058)",
         "Resume a halted edge (ADR 0059 v4 决策 5): clears the halt and re-opens the tripping "
         "batch for retry. Human recovery — the executor never auto-resumes (deterministic "
         "acceptance failures don't self-heal)",
         "Replace a recipe's golden rows — the recipe-owner fix `GoldenFailed` points at when the "
         "gate itself is mislabeled. Bumps the recipe version (every source row re-pends; "
         "in-flight batches must re-pull) and clears a halt tripped by the bad goldens",
         "ADR 0060 — build the result table over a derivation's process table: "
         "`Select(_status=accepted) → TopN(_source, _extracted_at desc, 1)`. One latest-accepted "
         "row per source; rejected attempts filtered. Re-runnable (re-materialises without "
         "re-calling any model)",
         "Stop a line (人侧否决 · WP2). Not a delete: accepted rows, the standard and the goldens "
         "are frozen exactly as they are, pull and submit are refused, and `enable` puts it back. "
         "Use it when the output is wrong and you want the burning to stop before you know the fix",
         "Lift a `disable` (WP2)",
         "Re-open a rule layer the frequency lock closed (WP6). The data layer is never locked — "
         "pull / submit keep working throughout",
         "Rewrite the extraction standard (WP5). Bumps the recipe version, so every source row "
         "re-pends and in-flight batches must re-pull; the goldens are untouched",
         "Record a person's verdict on one produced row (WP3). The original acceptance record is "
         "untouched — this appends a correction rather than editing the past — and the row's "
         "`_status` becomes `human_override`",
         "Rule on a golden change the self-release tripwire parked (WP6)",
     }},
    {{"derive", "create"},
     {
         "Create a derivation recipe: prompt + output contract + golden rows. With `--draft`, the "
         "line waits for a person to sign the goldens off before it hands out any work — use it "
         "when you wrote those answers",
         "Target sheet id (accepted rows are written here)",
         "Source sheet id (rows to extract from)",
         "Recipe name",
         R"qx(What this line is **for**, in the requester's own words — pass their sentence through verbatim ("我想分析 AI 应用趋势然后做新产品"), do not summarize it into your own. The columns you designed are a *function* of it, so the person approving the draft has to see the input next to the output; so does whoever revises the line six months from now)qx",
         "File containing the extraction prompt",
         "Output columns as `code:kind[:required]`, comma-separated — e.g. "
         "`need:text:required,score:number`",
         R"qx(JSON file with golden rows: `[{"sourceEntryId":"ent_…","expected":{"need":{"text":"…"}}}]`)qx",
         R"qx(Draft the line for a person to review instead of opening it. Use this whenever YOU wrote the golden answers: the line is built in full but hands out no work until someone reads those answers and approves them in the canvas ("批准,开闸"). Tell the person to go do that — there is no CLI command for it, deliberately: an agent that could approve its own answer sheet has not been checked by anyone)qx",
     }},
    {{"derive", "status"},
     {
         "Edge status: pending / pulled-outstanding batches / covered (ADR 0058)",
         "Derivation id (`drv_…`)",
     }},
    {{"derive", "resume"},
     {
         "Resume a halted edge (ADR 0059 v4 决策 5): clears the halt and re-opens the tripping "
         "batch for retry. Human recovery — the executor never auto-resumes (deterministic "
         "acceptance failures don't self-heal)",
         "Derivation id (`drv_…`) of the halted edge",
         "What you fixed. Required (WP1): resuming without saying what changed is how a line gets "
         "resumed straight back into the same halt",
     }},
    {{"derive", "update-goldens"},
     {
         "Replace a recipe's golden rows — the recipe-owner fix `GoldenFailed` points at when the "
         "gate itself is mislabeled. Bumps the recipe version (every source row re-pends; "
         "in-flight batches must re-pull) and clears a halt tripped by the bad goldens",
         "Derivation id (`drv_…`) whose golden set to replace",
         R"qx(JSON file with the replacement golden rows (same shape as `create`): `[{"sourceEntryId":"ent_…","expected":{"need":{"text":"…"}}}]`)qx",
         "Why the acceptance gate is moving. Required (WP1)",
     }},
    {{"derive", "result-table"},
     {
         "ADR 0060 — build the result table over a derivation's process table: "
         "`Select(_status=accepted) → TopN(_source, _extracted_at desc, 1)`. One latest-accepted "
         "row per source; rejected attempts filtered. Re-runnable (re-materialises without "
         "re-calling any model)",
         "Derivation id (`drv_…`) whose process table to synthesise from",
         "Human name for the result table (the fourth layer)",
     }},
    {{"derive", "revise"},
     {
         "Rewrite the extraction standard (WP5). Bumps the recipe version, so every source row "
         "re-pends and in-flight batches must re-pull; the goldens are untouched",
         "Derivation id (`drv_…`)",
         "File containing the new extraction standard (replaces it wholesale)",
     }},
    {{"derive", "override"},
     {
         "Record a person's verdict on one produced row (WP3). The original acceptance record is "
         "untouched — this appends a correction rather than editing the past — and the row's "
         "`_status` becomes `human_override`",
         "Derivation id (`drv_…`)",
         "The **source** row being re-judged (`ent_…`) — the same identity the grid and the "
         "goldens use",
         "Corrected cell, `code=value`. Repeatable. Values are plain text; the server parses them "
         "into each column's declared type",
     }},
    {{"derive", "disable"},
     {
         "Stop a line (人侧否决 · WP2). Not a delete: accepted rows, the standard and the goldens "
         "are frozen exactly as they are, pull and submit are refused, and `enable` puts it back. "
         "Use it when the output is wrong and you want the burning to stop before you know the fix",
         "Derivation id (`drv_…`)",
         "Why. Required — it lands on the rule-layer timeline for anyone to read",
     }},
    {{"derive", "enable"},
     {
         "Lift a `disable` (WP2)",
         "Derivation id (`drv_…`)",
         "Why. Required — it lands on the rule-layer timeline for anyone to read",
     }},
    {{"derive", "unlock"},
     {
         "Re-open a rule layer the frequency lock closed (WP6). The data layer is never locked — "
         "pull / submit keep working throughout",
         "Derivation id (`drv_…`)",
         "Why. Required — it lands on the rule-layer timeline for anyone to read",
     }},
    {{"derive", "pending"},
     {
         "Rule on a golden change the self-release tripwire parked (WP6)",
         "Approve the parked change — you are confirming the golden really was mislabeled. It "
         "applies verbatim and bumps the recipe version",
         "Reject it — the gate stays; the line's output has to move instead",
     }},
    {{"derive", "pending", "approve"},
     {
         "Approve the parked change — you are confirming the golden really was mislabeled. It "
         "applies verbatim and bumps the recipe version",
         "Derivation id (`drv_…`)",
         "Optional note on the verdict; the requester's reason is already on the record",
     }},
    {{"derive", "pending", "reject"},
     {
         "Reject it — the gate stays; the line's output has to move instead",
         "Derivation id (`drv_…`)",
         "Optional note on the verdict; the requester's reason is already on the record",
     }},
};

TEST(DeriveGrammar, HelpShowsEveryText) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
}

TEST(DeriveGrammar, HelpListsConnectionFlagsFirstThenOwnOptions) {
  std::vector<std::string> order = conn_flags();
  order.insert(order.end(), {"--target <TARGET>", "--source <SOURCE>", "--name <NAME>",
                             "--purpose <PURPOSE>", "--prompt-file <PROMPT_FILE>",
                             "--columns <COLUMNS>", "--golden-file <GOLDEN_FILE>", "--draft"});
  std::string create = help_of({"derive", "create"});
  EXPECT_TRUE(appear_in_order(create, order)) << create;

  std::string override_help = help_of({"derive", "override"});
  order = conn_flags();
  order.insert(order.end(), {"--row <ROW>", "--set <CODE=VALUE>...", "--reason <REASON>"});
  EXPECT_TRUE(appear_in_order(override_help, order)) << override_help;
  EXPECT_NE(override_help.find("<DERIVATION>"), std::string::npos) << override_help;
}

TEST(DeriveGrammar, ReasonOfReviseAndOverrideHasNoDescription) {
  for (const char* sub : {"revise", "override"}) {
    std::string help = help_of({"derive", sub});
    EXPECT_NE(help.find("--reason <REASON>\n"), std::string::npos) << help;
  }
  std::string resume = help_of({"derive", "resume"});
  EXPECT_EQ(resume.find("--reason <REASON>\n"), std::string::npos) << resume;
}

const RowCase kRowCases[] = {
    {{"derive", "create"}, "--target <TARGET>", "Target sheet id (accepted rows are written here)"},
    {{"derive", "create"}, "--source <SOURCE>", "Source sheet id (rows to extract from)"},
    {{"derive", "create"}, "--name <NAME>", "Recipe name"},
    {{"derive", "create"},
     "--purpose <PURPOSE>",
     R"qx(What this line is **for**, in the requester's own words — pass their sentence through verbatim ("我想分析 AI 应用趋势然后做新产品"), do not summarize it into your own. The columns you designed are a *function* of it, so the person approving the draft has to see the input next to the output; so does whoever revises the line six months from now)qx"},
    {{"derive", "create"}, "--prompt-file <PROMPT_FILE>", "File containing the extraction prompt"},
    {{"derive", "create"},
     "--columns <COLUMNS>",
     "Output columns as `code:kind[:required]`, comma-separated — e.g. "
     "`need:text:required,score:number`"},
    {{"derive", "create"},
     "--golden-file <GOLDEN_FILE>",
     R"qx(JSON file with golden rows: `[{"sourceEntryId":"ent_…","expected":{"need":{"text":"…"}}}]`)qx"},
    {{"derive", "create"},
     "--draft",
     R"qx(Draft the line for a person to review instead of opening it. Use this whenever YOU wrote the golden answers: the line is built in full but hands out no work until someone reads those answers and approves them in the canvas ("批准,开闸"). Tell the person to go do that — there is no CLI command for it, deliberately: an agent that could approve its own answer sheet has not been checked by anyone)qx"},
    {{"derive", "status"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "resume"}, "<DERIVATION>", "Derivation id (`drv_…`) of the halted edge"},
    {{"derive", "resume"},
     "--reason <REASON>",
     "What you fixed. Required (WP1): resuming without saying what changed is how a line gets "
     "resumed straight back into the same halt"},
    {{"derive", "update-goldens"},
     "<DERIVATION>",
     "Derivation id (`drv_…`) whose golden set to replace"},
    {{"derive", "update-goldens"},
     "--golden-file <GOLDEN_FILE>",
     R"qx(JSON file with the replacement golden rows (same shape as `create`): `[{"sourceEntryId":"ent_…","expected":{"need":{"text":"…"}}}]`)qx"},
    {{"derive", "update-goldens"},
     "--reason <REASON>",
     "Why the acceptance gate is moving. Required (WP1)"},
    {{"derive", "result-table"},
     "<DERIVATION>",
     "Derivation id (`drv_…`) whose process table to synthesise from"},
    {{"derive", "result-table"},
     "--name <NAME>",
     "Human name for the result table (the fourth layer)"},
    {{"derive", "revise"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "revise"},
     "--prompt-file <PROMPT_FILE>",
     "File containing the new extraction standard (replaces it wholesale)"},
    {{"derive", "override"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "override"},
     "--row <ROW>",
     "The **source** row being re-judged (`ent_…`) — the same identity the grid and the goldens "
     "use"},
    {{"derive", "override"},
     "--set <CODE=VALUE>...",
     "Corrected cell, `code=value`. Repeatable. Values are plain text; the server parses them into "
     "each column's declared type"},
    {{"derive", "disable"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "disable"},
     "--reason <REASON>",
     "Why. Required — it lands on the rule-layer timeline for anyone to read"},
    {{"derive", "enable"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "enable"},
     "--reason <REASON>",
     "Why. Required — it lands on the rule-layer timeline for anyone to read"},
    {{"derive", "unlock"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "unlock"},
     "--reason <REASON>",
     "Why. Required — it lands on the rule-layer timeline for anyone to read"},
    {{"derive", "pending", "approve"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "pending", "approve"},
     "--reason <REASON>",
     "Optional note on the verdict; the requester's reason is already on the record"},
    {{"derive", "pending", "reject"}, "<DERIVATION>", "Derivation id (`drv_…`)"},
    {{"derive", "pending", "reject"},
     "--reason <REASON>",
     "Optional note on the verdict; the requester's reason is already on the record"},
};

TEST(DeriveGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
