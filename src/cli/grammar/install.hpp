// Grammar of the top-level `install` command: the binary on PATH and the agent skill pack.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::install {

// The record of `quorvex install`. The grammar ties none of the flags together.
struct InstallArgs {
  bool skip_bin = false;
  bool skip_skill = false;
  bool force = false;
  std::optional<std::filesystem::path> bin_dir;
  bool no_build = false;

  bool operator==(const InstallArgs&) const = default;
};

Command command(const Env& env);
Extracted<InstallArgs> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::install
