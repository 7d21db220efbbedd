// `quorvex workspace list|create|use`: list and create workspaces, pick the default one.
#pragma once

#include <optional>
#include <string>

#include "cli/connection.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::workspace {

// GET /v1/workspaces; one "id\tname\tslug" line per item, or "(no workspaces)".
platform::Result<void> list(const ConnArgs& conn);

// POST /v1/workspaces {name, slug}; the slug is derived from `name` when not given.
platform::Result<void> create(const ConnArgs& conn, const std::string& name,
                              const std::optional<std::string>& slug);

// Stores `wid` verbatim as the settings file's default workspace.
platform::Result<void> use(const std::string& wid);

// ASCII letters (lower-cased) and digits of `name`, runs of anything else as one inner "-".
std::string derive_slug(std::string_view name);

}  // namespace quorvex::cli::commands::workspace
