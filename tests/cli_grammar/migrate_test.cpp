// `migrate process-columns`: command lines to `ProcessColumnsArgs` (connection flags declared
// last), refusals, help texts.
#include "cli/grammar/migrate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using migrate::ProcessColumnsArgs;

TEST(MigrateGrammar, CommandLinesYieldRecords) {
  EXPECT_EQ(record<ProcessColumnsArgs>({"migrate", "process-columns", "drv_1"}),
            (ProcessColumnsArgs{.derivation = "drv_1"}));
  EXPECT_EQ(record<ProcessColumnsArgs>({"migrate", "process-columns", "drv_1", "--confirm"}),
            (ProcessColumnsArgs{.derivation = "drv_1", .confirm = true}));
  // The flag takes no value: the word after it is the positional.
  EXPECT_EQ(
      record<ProcessColumnsArgs>(
          {"migrate", "process-columns", "--confirm", "drv_1", "--timeout-secs", "5"}),
      (ProcessColumnsArgs{.derivation = "drv_1", .confirm = true, .conn = {.timeout_secs = 5}}));
}

TEST(MigrateGrammar, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"migrate", "process-columns"},
      {"migrate", "process-columns", "--confirm"},
      {"migrate", "process-columns", "a", "b"},
      {"migrate", "process-columns", "a", "--confirm", "--confirm"},
      {"migrate", "process-columns", "a", "--confirm=yes"},
      {"migrate", "columns"},
  };
  for (const auto& words : refused) expect_usage_error(words);
  EXPECT_NE(run({"migrate", "process-columns"}).err.find("<DERIVATION>"), std::string::npos);
}

TEST(MigrateGrammar, BareGroupShowsItsHelpOnStderr) {
  ParseOutcome o = run({"migrate"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("process-columns"), std::string::npos) << o.err;
}

const HelpCase kHelpCases[] = {
    {{"migrate"},
     {
         "One-off schema/data migrations (preview→confirm; ADR 0060)",
         "ADR 0060 — backfill the eight process-layer system columns (`_source` / `_status` / "
         "`_model` / `_batch` / `_version` / `_claimed_at` / `_extracted_at` / `_attempt`) onto a "
         "derivation's existing rows, recovered from the ledger. Preview by default; pass "
         "`--confirm` to add the columns and write the values. Idempotent",
     }},
    {{"migrate", "process-columns"},
     {
         "ADR 0060 — backfill the eight process-layer system columns (`_source` / `_status` / "
         "`_model` / `_batch` / `_version` / `_claimed_at` / `_extracted_at` / `_attempt`) onto a "
         "derivation's existing rows, recovered from the ledger. Preview by default; pass "
         "`--confirm` to add the columns and write the values. Idempotent",
         R"qx(The derivation id whose target ("process") table to migrate)qx",
         "Apply the change — add any missing system columns and backfill the values into the "
         "payloads. Without it, only reports what it would do",
     }},
};

TEST(MigrateGrammar, HelpShowsEveryTextConnectionFlagsLast) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
  std::string help = help_of({"migrate", "process-columns"});
  std::vector<std::string> order = {"--confirm"};
  order.insert(order.end(), conn_flags().begin(), conn_flags().end());
  EXPECT_TRUE(appear_in_order(help, order)) << help;
}

const RowCase kRowCases[] = {
    {{"migrate", "process-columns"},
     "<DERIVATION>",
     R"qx(The derivation id whose target ("process") table to migrate)qx"},
    {{"migrate", "process-columns"},
     "--confirm",
     "Apply the change — add any missing system columns and backfill the values into the payloads. "
     "Without it, only reports what it would do"},
};

TEST(MigrateGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
