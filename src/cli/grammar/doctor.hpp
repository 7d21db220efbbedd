// Grammar of the top-level `doctor` command: the three-layer self-check and the ledger audit.
#pragma once

#include <cstdint>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::doctor {

// The record of `quorvex doctor`. `limit` and `repair_projection` are accepted without
// `ledger`; the command decides what they change.
struct DoctorArgs {
  ConnArgs conn;
  bool ledger = false;
  std::uint64_t limit = 50;
  bool repair_projection = false;

  bool operator==(const DoctorArgs&) const = default;
};

Command command(const Env& env);
Extracted<DoctorArgs> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::doctor
