// The connection flags shared by every command that talks to the server: collected here,
// resolved against the environment and the settings file by the connection resolver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar {

// The four connection flags as typed. No environment fallback or default is applied here
// except the time-out's; blank texts are passed on as they are.
struct ConnArgs {
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::optional<std::string> workspace;
  std::uint64_t timeout_secs = 30;

  bool operator==(const ConnArgs&) const = default;
};

// The record's description; a command that takes the flags sets its own about, so it is never
// shown.
inline constexpr std::string_view kConnArgsAbout =
    "Common connection flags shared by every data subcommand. Each is optional on the CLI; the "
    "effective value is resolved against env + config file";

// Appends `--url`, `--token`, `--workspace` and `--timeout-secs` after `cmd`'s arguments so far.
Command& add_conn_args(Command& cmd);

// Reads the four flags from the matches of a command built with `add_conn_args`.
Extracted<ConnArgs> extract_conn(const Matches& m);

}  // namespace quorvex::cli::grammar
