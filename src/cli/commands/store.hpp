// `store check`: opens a data directory's record store (backend on `oss/`, log under `wal/`) the
// way the server would and prints its key count and log size.
#pragma once

#include <cstdio>
#include <filesystem>

#include "platform/error.hpp"

namespace quorvex::cli::commands {

// Checks `data_dir`, opens the store and writes the report to `out`. Writes nothing to `out` on
// failure. Creates `oss/`, `wal/` and `wal/wal.bin` when missing and cuts a torn log tail.
platform::Result<void> run_store_check(const std::filesystem::path& data_dir, std::FILE* out);

}  // namespace quorvex::cli::commands
