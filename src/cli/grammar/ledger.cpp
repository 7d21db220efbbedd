// The `log` and `context` command trees and their records.
#include "cli/grammar/ledger.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::ledger {
namespace {

// Declares the two ledger reading commands, `log` and `context`, and fills a record for each. They
// are separate top-level commands, so each has its own builder and extractor pair and there is no
// dispatch by name. Both take the shared connection arguments.
constexpr char kLogAbout[] = "Ledger audit trail for a sheet: who / task / recipe, newest first";
constexpr char kContextAbout[] =
    "Session rehydration: open tasks + recipes + recent records + rules";
constexpr char kLogSheetHelp[] = "Sheet id (`sht_…`)";
constexpr char kLogLimitHelp[] = "Max records (newest first)";
constexpr char kContextLimitHelp[] = "Max recent records to include";

}  // namespace

Command log_command(const Env&) {
  Command cmd("log", kLogAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::positional("sheet", ValueType::kText).help(kLogSheetHelp).required());
  // Declared as kUsize to match m.usize() in extract_log() and the std::size_t field; the default
  // of 50 repeats the LogArgs initializer.
  cmd.arg(Arg::option("limit", ValueType::kUsize).help(kLogLimitHelp).default_value("50"));
  return cmd;
}

Command context_command(const Env&) {
  Command cmd("context", kContextAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::option("limit", ValueType::kUsize).help(kContextLimitHelp).default_value("20"));
  return cmd;
}

Extracted<LogArgs> extract_log(const Matches& m) {
  LogArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sheet = QX_TRY(m.text("sheet"));
  a.limit = QX_TRY(m.usize("limit"));
  return a;
}

// The limit here falls back to 20, not the 50 of `log`, since each command declares its own
// default.
Extracted<ContextArgs> extract_context(const Matches& m) {
  ContextArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.limit = QX_TRY(m.usize("limit"));
  return a;
}

}  // namespace quorvex::cli::grammar::ledger
