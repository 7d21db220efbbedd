// Grammar of the top-level `diagnose` command: an offline look at a repository's git history.
#pragma once

#include <cstddef>
#include <filesystem>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::diagnose {

// The record of `quorvex diagnose`. The path is not looked at while parsing.
struct DiagnoseArgs {
  std::filesystem::path path;
  std::size_t max_commits = 2000;
  bool json = false;

  bool operator==(const DiagnoseArgs&) const = default;
};

// The `diagnose` command; it declares no environment fallback.
Command command(const Env& env);

// Fills the record from the matches of `diagnose`.
Extracted<DiagnoseArgs> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::diagnose
