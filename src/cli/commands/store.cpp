#include "cli/commands/store.hpp"

#include <fmt/format.h>

#include "cli/commands/data_dir.hpp"
#include "cli/terminal_text.hpp"
#include "store/error.hpp"

namespace quorvex::cli::commands {

platform::Result<void> run_store_check(const std::filesystem::path& data_dir, std::FILE* out) {
  if (auto ok = check_data_dir(data_dir); !ok) return ok;
  // A writer: opening the store cuts a torn tail off its log.
  auto held = hold_data_dir(data_dir, DataDirUse::kWrites);
  if (!held) return std::unexpected(held.error());
  // The report needs the key count and the log size, not the values: the store is recovered
  // keys-only, with every record and snapshot entry still read and checked.
  auto census = census_record_store(*held);
  if (!census) return std::unexpected(census.error());
  print_text(out, fmt::format("ok: store opens cleanly\n"
                              "  data_dir  = {}\n"
                              "  num_keys  = {}\n"
                              "  wal_bytes = {}\n",
                              store::display_path(data_dir), census->num_keys, census->wal_bytes));
  std::fflush(out);
  return {};
}

}  // namespace quorvex::cli::commands
