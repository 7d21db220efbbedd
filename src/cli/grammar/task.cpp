// The `task` command tree and its records.
#include "cli/grammar/task.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::task {
namespace {

// Declares the `task` group, whose `start` and `close` subcommands both take the connection
// arguments, and turns their matches into TaskStartArgs or TaskCloseArgs. Builders and extractors
// agree through the ids `intent` and `task`. Nothing here touches the `.quorvex` binding; the code
// only prepares the record.
constexpr char kTaskAbout[] =
    "Tasks — the *why* of writes. `start` binds into `.quorvex`; every write in the project tree "
    "is then ledger-attributed";
constexpr char kTaskStartAbout[] =
    "Start a task: registers the *why* of upcoming writes and binds it into `.quorvex` so writes "
    "in this project tree are attributed";
constexpr char kTaskCloseAbout[] =
    "Close the current task (or an explicit one) and clear the binding";
constexpr char kTaskCloseTaskHelp[] = "Task to close. Defaults to the one bound in `.quorvex`";
// The raw string with the delimiter `qx` lets the help text carry double quotes unescaped.
constexpr char kTaskStartIntentHelp[] =
    R"qx(The intent — what this work is about, e.g. "需求点分类从 5 类改成 8 类")qx";

Command start_command() {
  Command cmd("start", kTaskStartAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::option("intent", ValueType::kText).help(kTaskStartIntentHelp).required());
  return cmd;
}

// `task` is not marked required, so leaving it out gives an empty optional in extract_close, not
// an error.
Command close_command() {
  Command cmd("close", kTaskCloseAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::option("task", ValueType::kText).help(kTaskCloseTaskHelp));
  return cmd;
}

Extracted<TaskStartArgs> extract_start(const Matches& m) {
  TaskStartArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.intent = QX_TRY(m.text("intent"));
  return a;
}

Extracted<TaskCloseArgs> extract_close(const Matches& m) {
  TaskCloseArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.task = m.opt_text("task");
  return a;
}

}  // namespace

Command command(const Env&) {
  Command cmd("task", kTaskAbout);
  cmd.subcommand(start_command());
  cmd.subcommand(close_command());
  return cmd;
}

// Each branch returns a different record type, which selects the matching alternative of
// TaskCommand.
Extracted<TaskCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "start") return QX_TRY(extract_start(*sub));
  if (name == "close") return QX_TRY(extract_close(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::task
