// Grammar of the `formula` group: aggregate administration against a server, with its own
// connection flags rather than the shared ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::formula {

// The record of `quorvex formula recompute`. `url` and `token` may come from the environment;
// `workspace` only from the command line.
struct RecomputeArgs {
  std::string url;
  std::string token;
  std::string workspace;
  std::optional<std::string> sheet;
  bool dry_run = false;
  std::uint64_t timeout_secs = 30;

  bool operator==(const RecomputeArgs&) const = default;
};

// Variants in declaration order: `Recompute`.
struct FormulaCommand : std::variant<RecomputeArgs> {
  using variant::variant;
};

// The `formula` group with `recompute`; reads `QUORVEX_URL` and `QUORVEX_TOKEN` from `env`.
Command command(const Env& env);

// Fills the enumeration from the matches of `formula`.
Extracted<FormulaCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::formula
