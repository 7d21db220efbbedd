/*
 * Locks a server data directory and opens its record store and column log through the value that
 * keeps the lock. The declared use picks both the kind of lock and the log access, and the hold
 * carries them with the path, so the openers take no access of their own and need a hold first.
 * Errors come back with a context naming the step that failed, while a reader denied the lock
 * file, or a file system without locks, costs only a warning on standard error.
 */
#include "cli/commands/data_dir.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cli/terminal_text.hpp"
#include "store/backend.hpp"
#include "types/clock.hpp"

namespace quorvex::cli::commands {

// `stat` follows symbolic links, so a link to an existing directory passes and a dangling one
// counts as missing.
platform::Result<void> check_data_dir(const std::filesystem::path& data_dir) {
  struct stat st {};
  if (::stat(data_dir.c_str(), &st) != 0) {
    return std::unexpected(platform::Error(
        fmt::format("data directory `{}` does not exist", store::display_path(data_dir))));
  }
  return {};
}

namespace {

// How a user is named in a message: the name the user database gives, else the number.
std::string user_name(uid_t uid) {
  // `sysconf` gives -1 when the system names no limit, and the buffer then gets 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // `getpwuid_r` also returns 0 when the user has no entry, leaving `found` null, so both tests
  // are needed before the name is read. The name points into `buf` and has to be copied into the
  // message before `buf` goes.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return fmt::format("user `{}`", found->pw_name);
  }
  return fmt::format("user id {}", uid);
}

// Why the lock file stands in the way: whose it is, and what opening it met.
std::string denied_reason(const platform::fs::LockFileDenied& denied) {
  // `owner` changes meaning with `exists`: it is the directory's owner when there is no lock file,
  // and the lock file's owner otherwise.
  if (!denied.exists) {
    return fmt::format(
        "its lock file `{}` does not exist and this user cannot make it ({}) in the directory, "
        "which belongs to {}",
        denied.path.string(), denied.error.message(), user_name(denied.owner));
  }
  return fmt::format(
      "its lock file `{}` belongs to {} and this user cannot open it for writing ({})",
      denied.path.string(), user_name(denied.owner), denied.error.message());
}

}  // namespace

platform::Result<DataDirHold> hold_data_dir(const std::filesystem::path& data_dir, DataDirUse use) {
  const std::string shown = store::display_path(data_dir);
  // The access and the lock kind below both follow from `use`: `kWrites` gives write access under
  // an exclusive lock, `kReads` read access under a shared one.
  const platform::LogAccess access =
      use == DataDirUse::kWrites ? platform::LogAccess::kWrite : platform::LogAccess::kRead;
  // Commands that only read may run side by side; one that writes runs alone.
  auto lock = platform::fs::lock_directory(data_dir, use == DataDirUse::kWrites
                                                         ? platform::fs::LockKind::kExclusive
                                                         : platform::fs::LockKind::kShared);
  if (!lock) {
    // `EWOULDBLOCK` means that another holder has a conflicting lock, which is worth its own
    // advice to retry; other failures keep the system's message under a context.
    if (lock.error().code() == EWOULDBLOCK) {
      return std::unexpected(platform::Error(fmt::format(
          "data directory `{}` is busy: another quorvex command is working on it; run this one "
          "once that one has finished",
          shown)));
    }
    return std::unexpected(platform::Error(lock.error().message())
                               .context(fmt::format("lock data directory `{}`", shown)));
  }
  if (lock->denied) {
    const platform::fs::LockFileDenied& denied = *lock->denied;
    // A writer stops here whatever `held` says, because a shared lock would not keep readers or
    // other writers apart from it.
    if (use == DataDirUse::kWrites) {
      // The owner can be asked for help only where a lock file exists to be opened up or removed;
      // without one, the remedy is a user who may create it.
      const std::string next =
          denied.exists
              ? fmt::format(
                    "have {} (or an administrator) let the users who write the directory write "
                    "to `{}`, or remove it while no quorvex command works on the directory (the "
                    "next command makes it anew for them)",
                    user_name(denied.owner), denied.path.string())
              : std::string("run it as a user who may write the directory");
      return std::unexpected(platform::Error(fmt::format(
          "data directory `{}` cannot be locked: {}. This command writes to the directory and "
          "needs its lock; next: {}",
          shown, denied_reason(denied), next)));
    }
    // `held` tells whether a shared lock was obtained in spite of the denial. If so, writers stay
    // out until the command ends; if not, nothing stops them, and the warning has to say so.
    if (lock->held) {
      print_err(fmt::format(
          "warning: data directory `{}` is locked for reading only: {}; this command only "
          "reads, so it goes on, and commands that write are kept out until it ends\n",
          shown, denied_reason(denied)));
    } else {
      print_err(fmt::format(
          "warning: data directory `{}` is not locked: {}; this command only reads, so it goes "
          "on, but another quorvex command could change the directory meanwhile\n",
          shown, denied_reason(denied)));
    }
    // The lock value moves into the hold even when nothing is locked, so callers handle both cases
    // alike.
    return DataDirHold(data_dir, std::move(*lock), access);
  }
  // This applies to writers as well as readers: with no lock to be had from the file system, the
  // run goes on after the warning.
  if (lock->unsupported) {
    print_err(fmt::format(
        "warning: data directory `{}` is not locked: its file system refused the lock ({}); "
        "another quorvex command could work on it at the same time\n",
        shown, lock->unsupported->message()));
  }
  // The openers below take only the path and the access from the hold, not the lock, so the caller
  // must keep the hold alive for as long as it uses what they return.
  return DataDirHold(data_dir, std::move(*lock), access);
}

namespace {

platform::Result<std::shared_ptr<store::LocalBackend>> open_local_backend(const DataDirHold& held) {
  auto backend = store::LocalBackend::create(held.dir() / "oss", held.access());
  if (!backend) {
    return std::unexpected(platform::Error(backend.error()).context("open local backend"));
  }
  return std::move(*backend);
}

}  // namespace

platform::Result<store::MemoryStore> open_record_store(const DataDirHold& held) {
  auto backend = open_local_backend(held);
  // The backend's error already carries "open local backend" and is passed on as it is; "open
  // memory store" is added only to failures of the store itself.
  if (!backend) return std::unexpected(std::move(backend).error());
  auto opened = store::MemoryStore::open(held.dir() / "wal", std::move(*backend), held.access());
  if (!opened) {
    return std::unexpected(platform::Error(opened.error()).context("open memory store"));
  }
  return std::move(*opened);
}

// Goes through the same backend helper, `wal` path and access as `open_record_store`, so the two
// must be changed together to keep looking at the same data.
platform::Result<store::StoreCensus> census_record_store(const DataDirHold& held) {
  auto backend = open_local_backend(held);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto census = store::MemoryStore::census(held.dir() / "wal", std::move(*backend), held.access());
  if (!census) {
    return std::unexpected(platform::Error(census.error()).context("open memory store"));
  }
  return *census;
}

// For a reader a null pointer is success, not failure, so a caller must not use the handle without
// knowing that it writes. `verified_length` matters only to the open for writing; the read path
// ignores it.
platform::Result<std::shared_ptr<quorvex::columnar::ColumnWal>> open_column_wal(
    const DataDirHold& held, std::optional<uint64_t> verified_length) {
  if (held.access() == platform::LogAccess::kRead) {
    // The replay is run only for its verdict: the callback drops each record and snapshot bytes
    // are skipped, so what is left is whether the log can be read through.
    auto read = quorvex::columnar::wal::replay_each(
        held.dir() / std::string(quorvex::columnar::kColumnWalFile),
        [](quorvex::columnar::ColumnWalRecord&&) {}, quorvex::columnar::codec::SnapshotBytes::kSkip,
        platform::LogAccess::kRead);
    if (!read)
      return std::unexpected(platform::Error(read.error()).context("open ColumnDelta WAL"));
    return nullptr;
  }
  auto wal = quorvex::columnar::ColumnWal::open(held.dir(), verified_length);
  if (!wal) return std::unexpected(platform::Error(wal.error()).context("open ColumnDelta WAL"));
  return std::move(*wal);
}

platform::Result<types::SheetId> parse_sheet_id(const std::string& text) {
  auto id = types::SheetId::from_str(text);
  if (!id) {
    return std::unexpected(
        platform::Error(id.error()).context(fmt::format("invalid sheet id `{}`", text)));
  }
  return *id;
}

void print_sheet_failure(std::string_view sheet, std::string_view why) {
  print_err(fmt::format("  ✗ {}: {}\n", sheet, why));
}

int64_t now_micros() { return types::SystemClock().now().unix_micros(); }

}  // namespace quorvex::cli::commands
