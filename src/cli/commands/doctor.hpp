// `quorvex doctor`: the three-layer self-check (binary on PATH, skill folders, server and
// session) reported as one JSON document of findings, and the ledger audit with its projection
// repair (`--ledger`).
#pragma once

#include "cli/grammar/doctor.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::doctor {

platform::Result<void> run(const grammar::doctor::DoctorArgs& args);

}  // namespace quorvex::cli::commands::doctor
