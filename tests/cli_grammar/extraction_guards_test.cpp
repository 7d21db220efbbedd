// The checks that extraction keeps for matches that do not come from the parser: fields are read
// in declaration order (connection flags at their place), groups insist on a subcommand.
#include <gtest/gtest.h>

#include <string>

#include "cli/grammar/data.hpp"
#include "cli/grammar/derive.hpp"
#include "cli/grammar/diagnose.hpp"
#include "cli/grammar/formula.hpp"
#include "cli/grammar/ledger.hpp"
#include "cli/grammar/migrate.hpp"
#include "cli/grammar/pipeline.hpp"
#include "cli/grammar/query.hpp"
#include "cli/grammar/task.hpp"
#include "cli/grammar/tasks.hpp"

namespace quorvex::cli::grammar {
namespace {

// Runs `extract` over matches of `cmd` that hold nothing at all and returns the error's message.
template <class Extract>
std::string first_failure(const Command& cmd, Extract extract) {
  Matches empty(&cmd);
  auto r = extract(empty);
  EXPECT_FALSE(r.has_value()) << cmd.name();
  return r ? std::string() : r.error().message();
}

constexpr char kMissing[] = "the following required argument was not provided: ";

TEST(ExtractionGuards, LeafRecordsReadConnectionFlagsAtTheirPlace) {
  const Env env;
  // `conn` is declared first: its time-out is the first value found missing.
  EXPECT_EQ(first_failure(query::command(env), query::extract),
            std::string(kMissing) + "timeout_secs");
  EXPECT_EQ(first_failure(data::import_command(env), data::extract_import),
            std::string(kMissing) + "timeout_secs");
  EXPECT_EQ(first_failure(data::export_command(env), data::extract_export),
            std::string(kMissing) + "timeout_secs");
  EXPECT_EQ(first_failure(ledger::log_command(env), ledger::extract_log),
            std::string(kMissing) + "timeout_secs");
  EXPECT_EQ(first_failure(ledger::context_command(env), ledger::extract_context),
            std::string(kMissing) + "timeout_secs");
  EXPECT_EQ(first_failure(diagnose::command(env), diagnose::extract),
            std::string(kMissing) + "path");
}

TEST(ExtractionGuards, GroupsRequireASubcommand) {
  const Env env;
  const std::string missing = "a subcommand is required but one was not provided";
  EXPECT_EQ(first_failure(pipeline::command(env), pipeline::extract), missing);
  EXPECT_EQ(first_failure(derive::command(env), derive::extract), missing);
  EXPECT_EQ(first_failure(formula::command(env), formula::extract), missing);
  EXPECT_EQ(first_failure(task::command(env), task::extract), missing);
  EXPECT_EQ(first_failure(tasks::command(env), tasks::extract), missing);
  EXPECT_EQ(first_failure(migrate::command(env), migrate::extract), missing);
}

}  // namespace
}  // namespace quorvex::cli::grammar
