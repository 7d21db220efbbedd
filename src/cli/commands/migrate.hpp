// `migrate process-columns`: asks the server to backfill a derivation's process-layer columns,
// previewing unless confirmed.
#pragma once

#include "cli/grammar/migrate.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::migrate {

platform::Result<void> run(const grammar::migrate::MigrateCommand& command);

}  // namespace quorvex::cli::commands::migrate
