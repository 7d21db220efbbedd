// `task start` and `task close`: command lines to records, refusals, help texts.
#include "cli/grammar/task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using task::TaskCloseArgs;
using task::TaskStartArgs;

// Whole records are compared, so a field that the words leave out must still hold its default
// value.
TEST(TaskGrammar, CommandLinesYieldRecords) {
  EXPECT_EQ(record<TaskStartArgs>({"task", "start", "--intent", "需求点分类从 5 类改成 8 类"}),
            (TaskStartArgs{.intent = "需求点分类从 5 类改成 8 类"}));
  // An empty value written as `--intent=` is accepted and stored as "", whereas `--intent` with
  // nothing after it is refused below. The workspace lands in the nested `conn` record.
  EXPECT_EQ(record<TaskStartArgs>({"task", "start", "--intent=", "--workspace", "ws_1"}),
            (TaskStartArgs{.conn = {.workspace = "ws_1"}, .intent = ""}));
  // `--task` is optional: without it the record equals a default-constructed one.
  EXPECT_EQ(record<TaskCloseArgs>({"task", "close"}), TaskCloseArgs{});
  EXPECT_EQ(record<TaskCloseArgs>({"task", "close", "--task", "task_1"}),
            (TaskCloseArgs{.task = "task_1"}));
}

TEST(TaskGrammar, RefusesBadCommandLines) {
  // In order: a missing required option, an option without its value, a repeated option, a stray
  // word, a repeated `--task`, a task id given as a positional, and an unknown subcommand.
  const std::vector<std::vector<std::string>> refused = {
      {"task", "start"},
      {"task", "start", "--intent"},
      {"task", "start", "--intent", "a", "--intent", "b"},
      {"task", "start", "--intent", "a", "extra"},
      {"task", "close", "--task", "a", "--task", "b"},
      {"task", "close", "task_1"},
      {"task", "open"},
  };
  for (const auto& words : refused) expect_usage_error(words);
  // The refusal must also name the missing option together with its value name.
  EXPECT_NE(run({"task", "start"}).err.find("--intent <INTENT>"), std::string::npos);
}

// A group without a subcommand counts as a usage error: status 2, with the help in `err`.
TEST(TaskGrammar, BareGroupShowsItsHelpOnStderr) {
  ParseOutcome o = run({"task"});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(appear_in_order(o.err, {"start", "close", "help"})) << o.err;
}

// Pairs a command's words with the texts its help must contain. A group's help repeats the
// summaries of its subcommands, so a changed summary has to be edited in both entries.
const HelpCase kHelpCases[] = {
    {{"task"},
     {
         "Tasks — the *why* of writes. `start` binds into `.quorvex`; every write in the project "
         "tree is then ledger-attributed",
         "Start a task: registers the *why* of upcoming writes and binds it into `.quorvex` so "
         "writes in this project tree are attributed",
         "Close the current task (or an explicit one) and clear the binding",
     }},
    {{"task", "start"},
     {
         "Start a task: registers the *why* of upcoming writes and binds it into `.quorvex` so "
         "writes in this project tree are attributed",
         R"qx(The intent — what this work is about, e.g. "需求点分类从 5 类改成 8 类")qx",
     }},
    {{"task", "close"},
     {
         "Close the current task (or an explicit one) and clear the binding",
         "Task to close. Defaults to the one bound in `.quorvex`",
     }},
};

TEST(TaskGrammar, HelpShowsEveryTextConnectionFlagsFirst) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
  std::vector<std::string> order = conn_flags();
  order.push_back("--intent <INTENT>");
  EXPECT_TRUE(appear_in_order(help_of({"task", "start"}), order));
  // Only the last entry is swapped, so the connection flags stay in front for the second command.
  order.back() = "--task <TASK>";
  EXPECT_TRUE(appear_in_order(help_of({"task", "close"}), order));
}

// Each case holds the command, the argument as its help row spells it, and the text expected on
// that row.
const RowCase kRowCases[] = {
    {{"task", "start"},
     "--intent <INTENT>",
     R"qx(The intent — what this work is about, e.g. "需求点分类从 5 类改成 8 类")qx"},
    {{"task", "close"}, "--task <TASK>", "Task to close. Defaults to the one bound in `.quorvex`"},
};

TEST(TaskGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
