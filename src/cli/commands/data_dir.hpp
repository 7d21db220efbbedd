// What the operator commands on a server data directory (`store check`, `columnar`) share: the
// directory check, the record store opened as the server opens it (backend on `oss/`, log under
// `wal/`) with their error contexts, the `--sheet` parse and the clock reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "store/memory.hpp"
#include "types/id.hpp"

namespace quorvex::cli::commands {

// Fails with "data directory `{}` does not exist" when the path's status cannot be read.
platform::Result<void> check_data_dir(const std::filesystem::path& data_dir);

// What a command does to a data directory, for its lock: a command that only reads may run where
// this user cannot take the directory's lock for writing; a command that writes may not.
enum class DataDirUse : uint8_t { kReads, kWrites };

// Makes this run the data directory's one holder, before any of its logs is opened: an exclusive
// lock on the directory itself (or on its lock file where the file system locks only files open
// for writing), kept until the returned value goes. Held by another command, it
// fails at once with a message naming the directory; nothing has been read or changed. A file
// system that cannot lock gets one "warning:" line on standard error and the run goes on. Where
// the lock file is another user's and this user cannot open it for writing (or cannot make it), a
// command that writes is refused with a message naming the lock file, its owner and what to do;
// one that reads runs, under a shared lock where the lock file can be read, with one "warning:"
// line naming the lock file and its owner.
platform::Result<platform::fs::DirectoryLock> hold_data_dir(const std::filesystem::path& data_dir,
                                                            DataDirUse use);

// Opens the local backend on `<data_dir>/oss` and the store over `<data_dir>/wal` (both created
// when missing); "open local backend" / "open memory store" with the store's error as cause.
platform::Result<store::MemoryStore> open_record_store(const std::filesystem::path& data_dir);
// The same opening, keeping only the keys (`MemoryStore::census`), with the same error contexts.
platform::Result<store::StoreCensus> census_record_store(const std::filesystem::path& data_dir);

// Parses `--sheet`; "invalid sheet id `{}`" with the id parser's message as cause.
platform::Result<types::SheetId> parse_sheet_id(const std::string& text);

// The line of a sheet that a sheet-by-sheet command could not handle: "  ✗ {sheet}: {why}" on
// standard error, flushed so that it stands between the sheets' other lines.
void print_sheet_failure(std::string_view sheet, std::string_view why);

// Microseconds since the epoch, now.
int64_t now_micros();

}  // namespace quorvex::cli::commands
