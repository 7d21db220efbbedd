// `quorvex install`: places this program in a directory on PATH and lays the agent skill pack
// into each coding agent's skill folder. Also the PATH lookups that `doctor` shares.
#pragma once

#include <filesystem>
#include <vector>

#include "cli/grammar/install.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::install {

// The raw PATH split at every ":" in order; empty pieces stay as empty paths; unset → empty list.
std::vector<std::filesystem::path> split_path_env();

// Equal canonical paths when both canonicalise; otherwise equal as given (component-wise).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Every executable regular `quorvex` reachable through PATH, in PATH order, each file once; the
// first is the one a shell runs.
std::vector<std::filesystem::path> find_on_path();

// The running program's path as the system reports it, read once at start-up (after the file
// is replaced the system's own link to it reads " (deleted)"). Empty when it cannot tell.
const std::filesystem::path& running_program();

// Prints progress on standard error and the JSON report on standard output.
platform::Result<void> run(const grammar::install::InstallArgs& args);

}  // namespace quorvex::cli::commands::install
