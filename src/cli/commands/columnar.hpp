// `columnar reverse-export` and `columnar migrate`: moving sheets between the row-major records
// of a data directory's record store and the column-delta log `coldelta`, with the storage engine
// opened inside this process (no server is involved, and none may be using the directory).
#pragma once

#include "cli/grammar/columnar.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::columnar {

// Runs the chosen subcommand. Per-sheet outcomes are printed as they happen; a sheet that could
// not be written or migrated makes the command fail after its summary.
platform::Result<void> run(const grammar::columnar::ColumnarCommand& command);

platform::Result<void> reverse_export(const grammar::columnar::ReverseExportArgs& args);
platform::Result<void> migrate(const grammar::columnar::MigrateArgs& args);

}  // namespace quorvex::cli::commands::columnar
