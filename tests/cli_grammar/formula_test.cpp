// `formula recompute`: its own connection flags with environment fallbacks read once when the
// tree is built, refusals, and help texts (never an environment variable's value).
#include "cli/grammar/formula.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/grammar/defaults.hpp"
#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using formula::RecomputeArgs;

const std::string kLocal(kLocalDefaultUrl);

TEST(FormulaGrammar, CommandLinesAndEnvironmentYieldRecords) {
  struct Case {
    std::vector<std::string> words;
    Env env;
    RecomputeArgs want;
  };
  const Case cases[] = {
      {{"formula", "recompute", "--workspace", "ws_1"},
       {{"QUORVEX_TOKEN", "tok-env"}},
       {.url = kLocal, .token = "tok-env", .workspace = "ws_1", .timeout_secs = 30}},
      {{"formula", "recompute", "--workspace", "ws_1", "--token", "tok-flag"},
       {{"QUORVEX_TOKEN", "tok-env"}, {"QUORVEX_URL", "http://env:1"}},
       {.url = "http://env:1", .token = "tok-flag", .workspace = "ws_1", .timeout_secs = 30}},
      {{"formula", "recompute", "--workspace", "ws_1", "--url", "http://flag:2", "--sheet", "sht_1",
        "--dry-run", "--timeout-secs", "0"},
       {{"QUORVEX_TOKEN", "t"}, {"QUORVEX_URL", "http://env:1"}},
       {.url = "http://flag:2",
        .token = "t",
        .workspace = "ws_1",
        .sheet = "sht_1",
        .dry_run = true,
        .timeout_secs = 0}},
      // The connection resolver's sources play no part here.
      {{"formula", "recompute", "--token", "t", "--workspace", "ws_flag"},
       {{"QUORVEX_WORKSPACE", "ws_env"}},
       {.url = kLocal, .token = "t", .workspace = "ws_flag", .timeout_secs = 30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record<RecomputeArgs>(c.words, c.env), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(FormulaGrammar, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> words;
    Env env;
  };
  const Case cases[] = {
      {{"formula", "recompute", "--workspace", "ws_1"}, {}},
      {{"formula", "recompute", "--token", "t"}, {}},
      {{"formula", "recompute", "--token", "t"}, {{"QUORVEX_WORKSPACE", "ws_env"}}},
      {{"formula", "recompute", "--workspace", "w", "--timeout-secs", "-1"},
       {{"QUORVEX_TOKEN", "t"}}},
      {{"formula", "recompute", "--workspace", "w", "--timeout-secs", "1.5"},
       {{"QUORVEX_TOKEN", "t"}}},
      // A word after the flag is not its value.
      {{"formula", "recompute", "--workspace", "w", "--dry-run", "yes"}, {{"QUORVEX_TOKEN", "t"}}},
      {{"formula", "recompute", "--workspace", "w", "--sheet", "a", "--sheet", "b"},
       {{"QUORVEX_TOKEN", "t"}}},
      {{"formula", "recalc"}, {}},
  };
  for (const auto& c : cases) expect_usage_error(c.words, c.env);
}

TEST(FormulaGrammar, BareGroupShowsItsHelpOnStderr) {
  ParseOutcome o = run({"formula"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("recompute"), std::string::npos) << o.err;
}

TEST(FormulaGrammar, RefusalsNameTheMissingOption) {
  expect_usage_error_naming({"formula", "recompute", "--workspace", "ws_1"}, "--token <TOKEN>");
  expect_usage_error_naming({"formula", "recompute", "--token", "t"}, "--workspace <WORKSPACE>",
                            {{"QUORVEX_WORKSPACE", "ws_env"}});
  expect_usage_error_naming({"formula", "recompute", "--workspace", "w", "--timeout-secs", "-1"},
                            "--timeout-secs <TIMEOUT_SECS>", {{"QUORVEX_TOKEN", "t"}});
}

const HelpCase kHelpCases[] = {
    {{"formula"},
     {
         "Formula / aggregate admin tools — recompute, etc. (ADR 0018 §6)",
         "Force-recompute aggregate slots for one sheet (or all sheets in a workspace)",
     }},
    {{"formula", "recompute"},
     {
         "Force-recompute aggregate slots for one sheet (or all sheets in a workspace)",
         "Base URL of the target server",
         "Bearer token (admin)",
         "Workspace id (`ws_...`)",
         "Sheet id (`sht_...`). If omitted, scans every sheet in the workspace",
         "Print what would happen without calling the server",
         "Request timeout in seconds",
     }},
};

TEST(FormulaGrammar, HelpShowsEveryText) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
  std::string help = help_of({"formula", "recompute"});
  EXPECT_TRUE(
      appear_in_order(help, {"--url <URL>", "--token <TOKEN>", "--workspace <WORKSPACE>",
                             "--sheet <SHEET>", "--dry-run", "--timeout-secs <TIMEOUT_SECS>"}))
      << help;
  EXPECT_NE(help.find("[env: QUORVEX_URL]"), std::string::npos) << help;
  EXPECT_NE(help.find("[env: QUORVEX_TOKEN]"), std::string::npos) << help;
  EXPECT_NE(help.find("[default: " + kLocal + "]"), std::string::npos) << help;
  EXPECT_NE(help.find("[default: 30]"), std::string::npos) << help;
}

TEST(FormulaGrammar, HelpNeverShowsTheTokenValue) {
  Env env = {{"QUORVEX_TOKEN", "s3cret-token-value"}, {"QUORVEX_URL", "http://env-host:9"}};
  ParseOutcome o = run({"formula", "recompute", "--help"}, env);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.find("s3cret-token-value"), std::string::npos) << o.out;
  // Usage errors must not leak it either.
  ParseOutcome bad = run({"formula", "recompute", "--bogus"}, env);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.find("s3cret-token-value"), std::string::npos) << bad.err;
}

const RowCase kRowCases[] = {
    {{"formula", "recompute"}, "--url <URL>", "Base URL of the target server"},
    {{"formula", "recompute"}, "--token <TOKEN>", "Bearer token (admin)"},
    {{"formula", "recompute"}, "--workspace <WORKSPACE>", "Workspace id (`ws_...`)"},
    {{"formula", "recompute"},
     "--sheet <SHEET>",
     "Sheet id (`sht_...`). If omitted, scans every sheet in the workspace"},
    {{"formula", "recompute"}, "--dry-run", "Print what would happen without calling the server"},
    {{"formula", "recompute"}, "--timeout-secs <TIMEOUT_SECS>", "Request timeout in seconds"},
};

TEST(FormulaGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
