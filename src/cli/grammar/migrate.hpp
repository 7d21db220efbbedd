// Grammar of the `migrate` group: one-off migrations that preview unless confirmed.
#pragma once

#include <string>
#include <variant>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::migrate {

// The record of `quorvex migrate process-columns`. It is the one record that declares `conn`
// after its own arguments, so its connection flags come last in help.
struct ProcessColumnsArgs {
  std::string derivation;
  bool confirm = false;
  ConnArgs conn;

  bool operator==(const ProcessColumnsArgs&) const = default;
};

// Variants in declaration order: `ProcessColumns`.
struct MigrateCommand : std::variant<ProcessColumnsArgs> {
  using variant::variant;
};

// The `migrate` group with `process-columns`; it declares no environment fallback.
Command command(const Env& env);

// Fills the enumeration from the matches of `migrate`.
Extracted<MigrateCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::migrate
