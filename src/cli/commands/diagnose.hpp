// `quorvex diagnose`: reads a repository's recent git history, offline and with git alone, and
// judges whether its process discipline lives in files the executor keeps rewriting.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar/diagnose.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::diagnose {

// Runs `git -C <repo> <args…>` and returns its standard output as the bytes git wrote (a path
// printed by git may not be UTF-8 and must reach git again unchanged). Git may be pointed at an
// untrusted repository: its settings that could run programs or prompt are overridden through the
// environment, and it gets no standard input. A start failure comes back under "run git — the
// diagnosis reads commit history"; a failed exit as "git {args} failed: {standard error, trimmed}".
platform::Result<std::string> run_git(const std::filesystem::path& repo,
                                      const std::vector<std::string>& args);

// As `run_git`, but hands the raw standard output to `sink` piece by piece as it arrives
// instead of keeping it.
platform::Result<void> stream_git(const std::filesystem::path& repo,
                                  const std::vector<std::string>& args,
                                  const std::function<void(std::string_view)>& sink);

// The command: prints the text report or, with `--json`, the JSON document on standard output.
// Prints nothing when it fails.
platform::Result<void> run(const grammar::diagnose::DiagnoseArgs& args);

}  // namespace quorvex::cli::commands::diagnose
