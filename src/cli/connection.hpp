// Connection resolution: which server URL, token, workspace and task a client command uses,
// from its flags, the environment, the project binding and the settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/defaults.hpp"
#include "platform/error.hpp"

namespace quorvex::cli {

// The connection flags as typed on the command line (absent flags are none).
using ConnArgs = grammar::ConnArgs;

// The effective connection of one command; a plain value owned by the caller.
struct ResolvedConnection {
  std::string url;  // without trailing "/"
  std::optional<std::string> token;
  std::optional<std::string> workspace;
  std::optional<std::string> user_id;  // settings userId, only when no flag/env token exists
  std::optional<std::string> task;
  std::optional<std::filesystem::path> binding_path;
};

// The first of the three that is present and not blank, unchanged.
std::optional<std::string> first_non_blank(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b,
                                           const std::optional<std::string>& c);

// `url` with every trailing "/" removed.
std::string strip_trailing_slashes(std::string url);

// Resolves the connection. Fails only when the settings file cannot be located, read or parsed.
platform::Result<ResolvedConnection> resolve_connection(const ConnArgs& flags);

}  // namespace quorvex::cli
