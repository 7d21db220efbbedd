// Text rendering shared by the parser and the help pages: usage lines, help pages, error blocks
// and the `help` subcommand that every group has. Internal to the grammar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar {

inline constexpr std::string_view kHelpAbout =
    "Print this message or the help of the given subcommand(s)";

// The `help` subcommand listed after a group's own subcommands; built once, never destroyed.
const Command& help_subcommand();

// The command reached from `root` by the names in `path` (the `help` subcommand included), or
// null when a name is unknown.
const Command* resolve(const Command& root, const std::vector<std::string>& path);

// "<bin> <path...>": how usage lines name a command.
std::string command_words(std::string_view bin, const std::vector<std::string>& path);

// The usage of `cmd` after its words, e.g. "[OPTIONS] --name <NAME> <SID>" or "<COMMAND>".
std::string usage_tail(const Command& cmd);

// A usage error: "error: {message}", the tips, the usage line and the `--help` hint.
std::string render_error(std::string_view message, const std::vector<std::string>& tips,
                         std::string_view usage, bool color);

}  // namespace quorvex::cli::grammar
