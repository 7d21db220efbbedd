// Grammar of the top-level `whoami` command: the principal behind the configured token.
#pragma once

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::whoami {

// The record of `quorvex whoami`: the connection flags only.
struct WhoamiArgs {
  ConnArgs conn;

  bool operator==(const WhoamiArgs&) const = default;
};

Command command(const Env& env);
Extracted<WhoamiArgs> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::whoami
