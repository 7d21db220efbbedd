// What the operator commands on a server data directory (`store check`, `columnar`) share: the
// directory check, the command's hold on the directory, the record store and the column log opened
// through that hold as the server opens them (backend on `oss/`, log under `wal/`) with their error
// contexts, the `--sheet` parse and the clock reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/wal.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/log_access.hpp"
#include "store/memory.hpp"
#include "types/id.hpp"

namespace quorvex::cli::commands {

// Fails with "data directory `{}` does not exist" when the path's status cannot be read.
platform::Result<void> check_data_dir(const std::filesystem::path& data_dir);

// What a command does to a data directory, for its lock and for every open of its logs: a command
// that only reads may run where this user cannot take the directory's lock for writing, and opens
// the logs and the record store read-only (`platform::LogAccess::kRead`); a command that writes
// may not, and its opens may create, cut and append.
enum class DataDirUse : uint8_t { kReads, kWrites };

class DataDirHold;
platform::Result<DataDirHold> hold_data_dir(const std::filesystem::path& data_dir, DataDirUse use);

// A command's hold on its data directory, and what its use lets the command do there: the logs and
// the record store are opened through the hold (`open_record_store`, `census_record_store`,
// `open_column_wal`; a listing of the column log replays it with `access()`), so that the lock and
// the opens come from one value and cannot disagree. The lock is kept while the hold lives.
// Move-only.
class DataDirHold {
 public:
  DataDirHold(DataDirHold&&) = default;
  DataDirHold& operator=(DataDirHold&&) = default;

  const std::filesystem::path& dir() const { return dir_; }
  // What every open made through this hold may do to the directory's files.
  platform::LogAccess access() const { return access_; }

 private:
  friend platform::Result<DataDirHold> hold_data_dir(const std::filesystem::path& data_dir,
                                                     DataDirUse use);
  DataDirHold(std::filesystem::path dir, platform::fs::DirectoryLock lock,
              platform::LogAccess access)
      : dir_(std::move(dir)), lock_(std::move(lock)), access_(access) {}

  std::filesystem::path dir_;
  platform::fs::DirectoryLock lock_;
  platform::LogAccess access_;
};

// Makes this run hold the data directory before any of its logs is opened: a lock on the
// directory itself (or on its lock file where the file system locks only files open for writing),
// kept until the returned value goes; exclusive for a command that writes, which then runs alone,
// and shared for one that reads, which may run beside other readers but never beside a writer.
// Held against it by another command, it fails at once with a message naming the directory;
// nothing has been read or changed. A file
// system that cannot lock gets one "warning:" line on standard error and the run goes on. Where
// the lock file is another user's and this user cannot open it for writing (or cannot make it), a
// command that writes is refused with a message naming the lock file, its owner and what to do;
// one that reads runs, under a shared lock where the lock file can be read, with one "warning:"
// line naming the lock file and its owner: it changes nothing, since every open made through its
// hold only reads.
platform::Result<DataDirHold> hold_data_dir(const std::filesystem::path& data_dir, DataDirUse use);

// Opens the local backend on `<data_dir>/oss` and the store over `<data_dir>/wal` with the hold's
// access: for a command that writes, both created when missing and a torn tail of the log cut;
// for one that reads, nothing created or cut (`store::MemoryStore::open`). "open local backend" /
// "open memory store" with the store's error as cause.
platform::Result<store::MemoryStore> open_record_store(const DataDirHold& held);
// The same opening, keeping only the keys (`MemoryStore::census`), with the same error contexts.
platform::Result<store::StoreCensus> census_record_store(const DataDirHold& held);

// Opens the column log `<data_dir>/coldelta` as the hold's access lets it, with "open ColumnDelta
// WAL" as the context of an error. For a command that writes: for appending
// (`columnar::ColumnWal::open`, which creates the log and heals a torn tail). For one that reads:
// the log is read through read-only (`columnar::wal::replay_each` with `LogAccess::kRead`), judged
// as that open judges it, nothing created or cut, and the handle is null.
platform::Result<std::shared_ptr<quorvex::columnar::ColumnWal>> open_column_wal(
    const DataDirHold& held, std::optional<uint64_t> verified_length = std::nullopt);

// Parses `--sheet`; "invalid sheet id `{}`" with the id parser's message as cause.
platform::Result<types::SheetId> parse_sheet_id(const std::string& text);

// The line of a sheet that a sheet-by-sheet command could not handle: "  ✗ {sheet}: {why}" on
// standard error, flushed so that it stands between the sheets' other lines.
void print_sheet_failure(std::string_view sheet, std::string_view why);

// Microseconds since the epoch, now.
int64_t now_micros();

}  // namespace quorvex::cli::commands
