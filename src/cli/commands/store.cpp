#include "cli/commands/store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "store/backend.hpp"
#include "store/memory.hpp"

namespace quorvex::cli::commands {

platform::Result<void> run_store_check(const std::filesystem::path& data_dir, std::FILE* out) {
  struct stat st {};
  if (::stat(data_dir.c_str(), &st) != 0) {
    return std::unexpected(platform::Error(
        fmt::format("data directory `{}` does not exist", store::display_path(data_dir))));
  }
  auto backend = store::LocalBackend::create(data_dir / "oss");
  if (!backend) {
    return std::unexpected(platform::Error(backend.error()).context("open local backend"));
  }
  auto opened = store::MemoryStore::open(data_dir / "wal", std::move(*backend));
  if (!opened) {
    return std::unexpected(platform::Error(opened.error()).context("open memory store"));
  }
  fmt::print(out,
             "ok: store opens cleanly\n"
             "  data_dir  = {}\n"
             "  num_keys  = {}\n"
             "  wal_bytes = {}\n",
             store::display_path(data_dir), opened->len(), opened->wal_size_bytes());
  std::fflush(out);
  return {};
}

}  // namespace quorvex::cli::commands
