// Grammar of the ledger reading commands `log` and `context`.
#pragma once

#include <cstddef>
#include <string>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::ledger {

// The record of `quorvex log`: one sheet's audit trail, newest first.
struct LogArgs {
  ConnArgs conn;
  std::string sheet;
  std::size_t limit = 50;

  bool operator==(const LogArgs&) const = default;
};

// The record of `quorvex context`: the workspace's session rehydration summary.
struct ContextArgs {
  ConnArgs conn;
  std::size_t limit = 20;

  bool operator==(const ContextArgs&) const = default;
};

// The `log` and `context` commands; neither declares an environment fallback.
Command log_command(const Env& env);
Command context_command(const Env& env);

// Fill the records from the matches of `log` and `context`.
Extracted<LogArgs> extract_log(const Matches& m);
Extracted<ContextArgs> extract_context(const Matches& m);

}  // namespace quorvex::cli::grammar::ledger
