// `quorvex entry query` and `entry delete`: list a sheet's rows as `code=value` pairs, delete one
// row. (Creating and updating rows lives beside these, in entry_write.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/connection.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::entry {

// Reads the sheet's columns, then GET .../sheets/{sid}/entries[?limit=N]; prints one line per row:
// the row id, a tab and its cells as "code=value" joined by two blanks, or "(no rows)".
platform::Result<void> query(const ConnArgs& conn, const std::string& sid,
                             std::optional<std::uint64_t> limit);

// DELETE .../sheets/{sid}/entries/{eid}; prints "deleted entry {eid}".
platform::Result<void> remove(const ConnArgs& conn, const std::string& sid, const std::string& eid);

}  // namespace quorvex::cli::commands::entry
