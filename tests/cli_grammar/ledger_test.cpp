// `log` and `context`: command lines to `LogArgs`/`ContextArgs`, refusals, help texts.
#include "cli/grammar/ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using ledger::ContextArgs;
using ledger::LogArgs;

TEST(LedgerGrammar, CommandLinesYieldRecords) {
  EXPECT_EQ(record<LogArgs>({"log", "sht_1"}), (LogArgs{.sheet = "sht_1", .limit = 50}));
  EXPECT_EQ(record<LogArgs>({"log", "--limit", "0", "sht_1"}),
            (LogArgs{.sheet = "sht_1", .limit = 0}));
  EXPECT_EQ(record<LogArgs>({"log", "x", "--limit=+5", "--token", "t"}),
            (LogArgs{.conn = {.token = "t"}, .sheet = "x", .limit = 5}));
  EXPECT_EQ(record<ContextArgs>({"context"}), (ContextArgs{.limit = 20}));
  EXPECT_EQ(record<ContextArgs>({"context", "--limit", "18446744073709551615"}),
            (ContextArgs{.limit = 18446744073709551615ull}));
}

TEST(LedgerGrammar, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"log"},
      {"log", "sht_1", "sht_2"},
      {"log", "sht_1", "--limit", "-5"},
      {"log", "sht_1", "--limit", "five"},
      {"log", "sht_1", "--limit", ""},
      {"log", "sht_1", "--limit", "1", "--limit", "2"},
      {"log", "sht_1", "--since", "1"},
      {"context", "extra"},
      {"context", "--limit", "18446744073709551616"},
      {"context", "--limit", "1.0"},
  };
  for (const auto& words : refused) expect_usage_error(words);
  EXPECT_NE(run({"log"}).err.find("<SHEET>"), std::string::npos);
}

const HelpCase kHelpCases[] = {
    {{"log"},
     {
         "Ledger audit trail for a sheet: who / task / recipe, newest first",
         "Sheet id (`sht_…`)",
         "Max records (newest first)",
     }},
    {{"context"},
     {
         "Session rehydration: open tasks + recipes + recent records + rules",
         "Max recent records to include",
     }},
};

TEST(LedgerGrammar, HelpShowsEveryTextAndDefault) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
  std::string log_help = help_of({"log"});
  EXPECT_NE(log_help.find("[default: 50]"), std::string::npos) << log_help;
  EXPECT_TRUE(appear_in_order(log_help, {"--url <URL>", "--timeout-secs", "--limit <LIMIT>"}));
  std::string context_help = help_of({"context"});
  EXPECT_NE(context_help.find("[default: 20]"), std::string::npos) << context_help;
}

const RowCase kRowCases[] = {
    {{"log"}, "<SHEET>", "Sheet id (`sht_…`)"},
    {{"log"}, "--limit <LIMIT>", "Max records (newest first)"},
    {{"context"}, "--limit <LIMIT>", "Max recent records to include"},
};

TEST(LedgerGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
