// Account commands: `whoami` (login joins it later).
#pragma once

#include "cli/connection.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::auth {

// GET /v1/auth/me; prints "kind={} userId={}" (or "kind={}" without a string userId).
platform::Result<void> whoami(const ConnArgs& conn);

}  // namespace quorvex::cli::commands::auth
