// Grammar of the top-level `healthz` command: a remote probe of a server's health endpoint.
#pragma once

#include <cstdint>
#include <string>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::healthz {

// The record of `quorvex healthz`. `url` is always filled: the flag, else `QUORVEX_URL`, else the
// local default endpoint; it is kept unchanged (the command appends the health path).
struct HealthzArgs {
  std::string url;
  std::uint64_t timeout_secs = 5;

  bool operator==(const HealthzArgs&) const = default;
};

// The `healthz` command; reads `QUORVEX_URL` from `env`.
Command command(const Env& env);

// Fills the record from the matches of `healthz`.
Extracted<HealthzArgs> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::healthz
