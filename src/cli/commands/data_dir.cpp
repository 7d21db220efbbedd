#include "cli/commands/data_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "cli/terminal_text.hpp"
#include "store/backend.hpp"
#include "types/clock.hpp"

namespace quorvex::cli::commands {

platform::Result<void> check_data_dir(const std::filesystem::path& data_dir) {
  struct stat st {};
  if (::stat(data_dir.c_str(), &st) != 0) {
    return std::unexpected(platform::Error(
        fmt::format("data directory `{}` does not exist", store::display_path(data_dir))));
  }
  return {};
}

platform::Result<platform::fs::DirectoryLock> hold_data_dir(const std::filesystem::path& data_dir) {
  const std::string shown = store::display_path(data_dir);
  auto lock = platform::fs::lock_directory(data_dir);
  if (!lock) {
    if (lock.error().code() == EWOULDBLOCK) {
      return std::unexpected(platform::Error(fmt::format(
          "data directory `{}` is busy: another quorvex command is working on it; run this one "
          "once that one has finished",
          shown)));
    }
    return std::unexpected(platform::Error(lock.error().message())
                               .context(fmt::format("lock data directory `{}`", shown)));
  }
  if (lock->unsupported) {
    print_err(fmt::format(
        "warning: data directory `{}` is not locked: its file system refused the lock ({}); "
        "another quorvex command could work on it at the same time\n",
        shown, lock->unsupported->message()));
  }
  return std::move(*lock);
}

namespace {

platform::Result<std::shared_ptr<store::LocalBackend>> open_local_backend(
    const std::filesystem::path& data_dir) {
  auto backend = store::LocalBackend::create(data_dir / "oss");
  if (!backend) {
    return std::unexpected(platform::Error(backend.error()).context("open local backend"));
  }
  return std::move(*backend);
}

}  // namespace

platform::Result<store::MemoryStore> open_record_store(const std::filesystem::path& data_dir) {
  auto backend = open_local_backend(data_dir);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto opened = store::MemoryStore::open(data_dir / "wal", std::move(*backend));
  if (!opened) {
    return std::unexpected(platform::Error(opened.error()).context("open memory store"));
  }
  return std::move(*opened);
}

platform::Result<store::StoreCensus> census_record_store(const std::filesystem::path& data_dir) {
  auto backend = open_local_backend(data_dir);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto census = store::MemoryStore::census(data_dir / "wal", std::move(*backend));
  if (!census) {
    return std::unexpected(platform::Error(census.error()).context("open memory store"));
  }
  return *census;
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
