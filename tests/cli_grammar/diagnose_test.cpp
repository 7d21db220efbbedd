// `diagnose`: command lines to `DiagnoseArgs`, refusals, help texts.
#include "cli/grammar/diagnose.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using diagnose::DiagnoseArgs;

// Whole records are compared, so a field left out of `want` is checked too. The first row never
// names `json` and therefore expects the value that `DiagnoseArgs` itself gives it.
TEST(DiagnoseGrammar, CommandLinesYieldRecords) {
  struct Case {
    std::vector<std::string> words;
    DiagnoseArgs want;
  };
  // The last row puts both options before the path and uses the `=` form. It also fixes that 0 is
  // an acceptable limit and that a path is taken as typed.
  const Case cases[] = {
      {{"diagnose"}, {.path = ".", .max_commits = 2000}},
      {{"diagnose", "repo", "--max-commits", "50", "--json"},
       {.path = "repo", .max_commits = 50, .json = true}},
      {{"diagnose", "--json", "--max-commits=0", "/no/such/dir"},
       {.path = "/no/such/dir", .max_commits = 0, .json = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record<DiagnoseArgs>(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(DiagnoseGrammar, RefusesBadCommandLines) {
  // `--max-commits` refuses a sign and an exponent, so 1000 can't be written as `1e3`. `--json`
  // may be given once and takes no value, not even `false`.
  const std::vector<std::vector<std::string>> refused = {
      {"diagnose", "a", "b"},
      {"diagnose", ""},
      {"diagnose", "--max-commits", "-1"},
      {"diagnose", "--max-commits", "1e3"},
      {"diagnose", "--json", "--json"},
      {"diagnose", "--json=false"},
      {"diagnose", "--url", "http://x"},
  };
  for (const auto& words : refused) expect_usage_error(words);
}

const HelpCase kHelpCases[] = {
    {{"diagnose"},
     {
         "Repo-workflow self-diagnosis (offline, git only): does process discipline live in files "
         "the executor keeps rewriting?",
         "Repository to inspect (any path inside it). Defaults to the cwd",
         "Inspect at most this many recent commits",
         "Emit machine-readable JSON instead of the report",
     }},
};

TEST(DiagnoseGrammar, HelpShowsEveryTextAndDefaults) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
  std::string help = help_of({"diagnose"});
  EXPECT_NE(help.find("[default: 2000]"), std::string::npos) << help;
  EXPECT_NE(help.find("[default: .]"), std::string::npos) << help;
  // `--url` must be missing from this page, just as the command line refuses it above.
  EXPECT_EQ(help.find("--url"), std::string::npos) << help;
}

// The second string is the argument as the help page prints it: square brackets for the optional
// positional, angle brackets for the value an option takes.
const RowCase kRowCases[] = {
    {{"diagnose"}, "[PATH]", "Repository to inspect (any path inside it). Defaults to the cwd"},
    {{"diagnose"}, "--max-commits <MAX_COMMITS>", "Inspect at most this many recent commits"},
    {{"diagnose"}, "--json", "Emit machine-readable JSON instead of the report"},
};

TEST(DiagnoseGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
