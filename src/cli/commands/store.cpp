#include "cli/commands/store.hpp"

#include <fmt/format.h>

#include "cli/commands/data_dir.hpp"
#include "store/error.hpp"

namespace quorvex::cli::commands {

platform::Result<void> run_store_check(const std::filesystem::path& data_dir, std::FILE* out) {
  if (auto ok = check_data_dir(data_dir); !ok) return ok;
  auto opened = open_record_store(data_dir);
  if (!opened) return std::unexpected(opened.error());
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
