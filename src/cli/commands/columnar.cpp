// `columnar reverse-export`: the columnar copies of the chosen sheets rebuilt from the column log
// alone, then written back as row-major entry records. A sheet is written back only from a copy
// built from its own records: a sheet whose restore failed, which has no records, whose copy
// misses a snapshot record or is marked lossy by the sheet service, or whose empty copy would
// replace non-empty row-major data keeps its records and index as they are, and the command fails
// after its summary; so does a sheet whose write-back stopped part-way, which says how far it got.
// A sheet without a sheet record (deleted, its log records left behind) is only reported.
#include "cli/commands/columnar.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "cli/commands/data_dir.hpp"
#include "columnar/wal.hpp"
#include "platform/log.hpp"
#include "sheet/coldelta_restore.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/columnar_store.hpp"
#include "sheet/service.hpp"
#include "sheet/service_keys.hpp"
#include "store/error.hpp"
#include "types/clock.hpp"

namespace quorvex::cli::commands::columnar {
namespace {

namespace g = grammar::columnar;
using platform::Error;
using platform::Result;
using types::SheetId;

constexpr std::string_view kTarget = "quorvex::commands::columnar";

// The sheets that have records in the log, in ascending id order; none when there is no log.
Result<std::vector<SheetId>> sheets_in_log(const std::filesystem::path& wal_path) {
  // The entry itself: a link at the log's name is refused by the replay, not taken for no log.
  struct stat st {};
  if (::lstat(wal_path.c_str(), &st) != 0) return std::vector<SheetId>{};
  std::set<SheetId> seen;
  auto replayed = quorvex::columnar::wal::replay_each(
      wal_path, [&](quorvex::columnar::ColumnWalRecord&& r) { seen.insert(r.sheet_id()); });
  if (!replayed) {
    return std::unexpected(
        Error(replayed.error()).context("replay ColumnDelta WAL to enumerate sheets"));
  }
  return std::vector<SheetId>(seen.begin(), seen.end());
}

// Why a target is not written back, or nothing when it may be.
std::optional<std::string> refusal(const sheet::SheetService& service,
                                   const sheet::RestoreResult& restored, const SheetId& id) {
  if (restored.failure) return fmt::format("columnar restore failed: {}", *restored.failure);
  auto it = restored.sheets.find(id);
  if (it == restored.sheets.end()) return std::string("no records in the ColumnDelta WAL");
  if (it->second.failure) return fmt::format("columnar restore failed: {}", *it->second.failure);
  if (it->second.lost_snapshot) {
    return fmt::format("columnar copy is lossy (skipped snapshot at offset {})",
                       *it->second.lost_snapshot);
  }
  if (it->second.rows > 0) return std::nullopt;
  // An empty copy must not wipe a sheet whose row-major index lists rows.
  auto index = service.read_entry_index(sheet::entry_index_key(id));
  if (!index) return fmt::format("read row-major entry index: {}", index.error().message());
  if (!index->empty()) {
    return fmt::format("columnar copy holds no rows but the row-major index lists {} entrie(s)",
                       index->size());
  }
  return std::nullopt;
}

void warn_drops(const SheetId& id, const sheet::RestoreResult& restored) {
  for (const auto& s : restored.skipped_snapshots) {
    if (s.sheet_id != id) continue;
    fmt::print(stderr, "warning: {}: snapshot record at offset {} does not decode; skipped\n",
               id.to_string(), s.offset);
  }
  auto it = restored.sheets.find(id);
  if (it == restored.sheets.end()) return;
  const auto& d = it->second.drops;
  if (d.appends_refused == 0 && d.updates_refused == 0) return;
  fmt::print(stderr,
             "warning: {}: replay dropped {} append(s) refused by the schema and {} update(s) "
             "naming headers outside it or values it refuses\n",
             id.to_string(), d.appends_refused, d.updates_refused);
}

// Opens the store, the log and the service and restores the copies of `only` (every sheet of the
// log when none) into the service's columnar entry store.
struct Opened {
  std::optional<sheet::SheetService> service;
  sheet::RestoreResult restored;
};

Result<Opened> open_and_restore(const std::filesystem::path& data_dir,
                                const std::optional<SheetId>& only) {
  auto store = open_record_store(data_dir);
  if (!store) return std::unexpected(store.error());
  auto wal = quorvex::columnar::ColumnWal::open(data_dir);
  if (!wal) return std::unexpected(Error(wal.error()).context("open ColumnDelta WAL"));
  Opened o;
  auto started = sheet::SheetService::with_columnar_wal(
      std::move(*store), std::make_shared<types::SystemClock>(), *wal);
  if (!started) return std::unexpected(Error(started.error()));
  o.service.emplace(std::move(*started));
  sheet::SheetService& service = *o.service;

  const std::shared_ptr<quorvex::columnar::ColumnWal> log = *wal;
  sheet::RecordSource source = [&](const quorvex::columnar::ColumnWal::RecordAtFn& fn) {
    if (only) return log->replay_sheet_each(*only, fn);
    return quorvex::columnar::wal::replay_each(log->path(), fn);
  };
  sheet::SchemaLookup schema_of = [&](const SheetId& id)
      -> std::expected<std::optional<quorvex::columnar::ColumnSchema>, std::string> {
    auto found = service.try_get_sheet(id);
    if (!found) return std::unexpected(found.error().message());
    if (!*found) return std::optional<quorvex::columnar::ColumnSchema>{};
    auto schema = sheet::schema_for_sheet(**found);
    if (!schema) return std::unexpected(schema.error().message());
    return std::optional(std::move(*schema));
  };
  o.restored =
      sheet::restore_from_records(source, schema_of, service.columnar().baseline(), now_micros());
  {
    auto guard = service.columnar().lock();
    for (auto& [id, s] : o.restored.sheets) {
      if (s.store) {
        std::optional<sheet::LossyReason> lossy;
        if (s.lost_snapshot) lossy = sheet::LossyReason::SkippedSnapshot;
        guard.install(std::move(*s.store), lossy);
      }
      s.store.reset();
    }
  }
  const auto& st = o.restored.stats;
  platform::log::info(kTarget,
                      "built-in columnar store restored from ColumnDelta WAL for reverse-export",
                      {{"sheets", std::to_string(st.sheets)},
                       {"rows", std::to_string(st.rows)},
                       {"skipped", std::to_string(st.skipped)},
                       {"errors", std::to_string(st.errors)}});
  return o;
}

}  // namespace

Result<void> run(const g::ColumnarCommand& command) {
  if (const auto* a = std::get_if<g::ReverseExportArgs>(&command)) return reverse_export(*a);
  return migrate(std::get<g::MigrateArgs>(command));
}

Result<void> reverse_export(const g::ReverseExportArgs& args) {
  if (auto ok = check_data_dir(args.data_dir); !ok) return ok;
  if (!args.sheet && !args.all) return std::unexpected(Error("specify --sheet <sht_...> or --all"));
  if (args.sheet && args.all) {
    return std::unexpected(Error("--sheet and --all are mutually exclusive"));
  }
  std::optional<SheetId> only;
  if (args.sheet) {
    auto id = parse_sheet_id(*args.sheet);
    if (!id) return std::unexpected(id.error());
    only = *id;
  }
  const std::filesystem::path wal_path =
      args.data_dir / std::string(quorvex::columnar::kColumnWalFile);

  std::vector<SheetId> targets;
  if (only) {
    targets.push_back(*only);
  } else {
    auto listed = sheets_in_log(wal_path);
    if (!listed) return std::unexpected(listed.error());
    targets = std::move(*listed);
  }

  if (args.dry_run) {
    for (const SheetId& id : targets) {
      fmt::print("dry-run: would reverse-export sheet {}\n", id.to_string());
    }
    fmt::print("dry-run: {} sheet(s) would be reverse-exported (no row-major written)\n",
               targets.size());
    return {};
  }

  uint64_t written_sheets = 0;
  uint64_t written_entries = 0;
  uint64_t refused = 0;  // left as they were
  uint64_t partly = 0;   // some entry records rewritten, the old index kept
  if (!targets.empty()) {
    auto opened = open_and_restore(args.data_dir, only);
    if (!opened) return std::unexpected(opened.error());
    sheet::SheetService& service = *opened->service;
    for (const SheetId& id : targets) {
      // A sheet that no longer has a record (deleted while its log records stay) is passed over.
      auto record = service.try_get_sheet(id);
      if (record && !*record) {
        print_sheet_failure(id.to_string(), sheet::SheetError::sheet_not_found(id).message());
        continue;
      }
      warn_drops(id, opened->restored);
      std::optional<std::string> why;
      if (!record) {
        why = record.error().message();
      } else {
        why = refusal(service, opened->restored, id);
      }
      if (!why) {
        sheet::WriteBackProgress progress;
        auto n = service.rebuild_rowmajor_from_columnar(id, &progress);
        if (n) {
          fmt::print("  ✓ {}: {} entrie(s) → row-major\n", id.to_string(), *n);
          std::fflush(stdout);
          written_sheets += 1;
          written_entries += *n;
          continue;
        }
        if (progress.entries_written > 0) {
          partly += 1;
          print_sheet_failure(
              id.to_string(),
              fmt::format("write-back stopped after {} of {} entry record(s); the entry index was "
                          "not rewritten; run the command again once the cause is fixed: {}",
                          progress.entries_written, progress.entries_total, n.error().message()));
          continue;
        }
        if (auto lossy = service.columnar().lossy_reason(id)) {
          why = fmt::format("columnar copy is lossy ({})", sheet::lossy_reason_name(*lossy));
        } else {
          why = n.error().message();
        }
      }
      refused += 1;
      print_sheet_failure(id.to_string(), *why);
    }
    opened->service.reset();
  }
  fmt::print("done: {} sheet(s), {} entrie(s) written back to row-major.\n", written_sheets,
             written_entries);
  fmt::print(
      "next: stop the server, clear QUORVEX_COLUMNAR_SOT, and restart — row-major is the "
      "source-of-truth again.\n");
  std::vector<std::string> failed;
  if (refused > 0) {
    failed.push_back(fmt::format(
        "{} sheet(s) not written back; their row-major records were left as they were", refused));
  }
  if (partly > 0) {
    failed.push_back(
        fmt::format("{} sheet(s) partly rewritten; their entry index was not rewritten", partly));
  }
  if (!failed.empty()) return std::unexpected(Error(fmt::format("{}", fmt::join(failed, "; "))));
  return {};
}

}  // namespace quorvex::cli::commands::columnar
