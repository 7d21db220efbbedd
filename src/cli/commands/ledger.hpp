// `quorvex log` and `quorvex context`: the ledger's audit trail of one sheet and the workspace's
// session context, printed as the server returns them (pretty JSON, keys in byte order).
#pragma once

#include <cstddef>
#include <string>

#include "cli/connection.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::ledger {

// GET /v1/workspaces/{ws}/sheets/{sheet}/ledger-log?limit={limit}.
platform::Result<void> log(const ConnArgs& conn, const std::string& sheet, std::size_t limit);

// GET /v1/workspaces/{ws}/ledger/context?limit={limit}.
platform::Result<void> context(const ConnArgs& conn, std::size_t limit);

}  // namespace quorvex::cli::commands::ledger
