// `quorvex entry create` and `entry update`: write one row from `--set code=value` assignments,
// typed by the sheet's columns.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/api_client.hpp"
#include "cli/grammar/entry.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::entry {

// POST /v1/workspaces/{ws}/sheets/{sid}/entries {values}; prints "created entry {id}".
platform::Result<void> create(const grammar::entry::CreateArgs& args);

// Reads the entry's revision, then PATCHes {expectedRevision, values}; prints
// "updated entry {eid} (revision {n})".
platform::Result<void> update(const grammar::entry::UpdateArgs& args);

// A revision as the server gives it: an unsigned JSON integer, else none.
std::optional<std::uint64_t> revision_of(const Json& entry);

}  // namespace quorvex::cli::commands::entry
