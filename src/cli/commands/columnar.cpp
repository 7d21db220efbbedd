// `columnar reverse-export`: the columnar copies of the chosen sheets rebuilt from the column log
// alone, then written back as row-major entry records. A sheet is written back only from a copy
// built from its own records: a sheet whose restore failed, which has no records, whose copy
// misses a snapshot record or is marked lossy by the sheet service, or whose empty copy would
// replace non-empty row-major data keeps its records and index as they are, and the command fails
// after its summary; so does a sheet whose write-back stopped part-way, which says how far it got.
// A sheet without a sheet record (deleted, its log records left behind) is only reported.
#include "cli/commands/columnar.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "cli/commands/data_dir.hpp"
#include "cli/terminal_text.hpp"
#include "columnar/codec/codec.hpp"
#include "columnar/wal.hpp"
#include "platform/frame.hpp"
#include "platform/fs.hpp"
#include "platform/job_in_flight.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "sheet/batched_writes.hpp"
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

namespace cwal = quorvex::columnar::wal;
using quorvex::columnar::ColumnWalRecord;
using quorvex::columnar::codec::SnapshotBytes;

constexpr const char* kListContext = "replay ColumnDelta WAL to enumerate sheets";

// The sheets that have records in the log, in ascending id order; none when there is no log.
// Only the sheet ids are kept, and, given a plan, where each record lies: snapshot bytes are
// checked, not decoded into memory. The log is opened with the hold's access: a command that only
// reads leaves a torn tail as it is.
Result<std::vector<SheetId>> sheets_in_log(const DataDirHold& held,
                                           const std::filesystem::path& wal_path,
                                           sheet::RestorePlan* plan = nullptr) {
  uint64_t verified = 0;
  // The entry itself: a link at the log's name is refused by the replay, not taken for no log.
  struct stat st {};
  if (::lstat(wal_path.c_str(), &st) != 0) return std::vector<SheetId>{};
  std::set<SheetId> seen;
  auto replayed = cwal::replay_each(
      wal_path,
      [&](ColumnWalRecord&& r, uint64_t offset) {
        seen.insert(r.sheet_id());
        if (plan) plan->add(r, offset);
      },
      SnapshotBytes::kSkip, &verified, held.access());
  if (!replayed) return std::unexpected(Error(replayed.error()).context(kListContext));
  if (plan) plan->set_verified_length(verified);
  return std::vector<SheetId>(seen.begin(), seen.end());
}

// Whether the record store of `data_dir` has its object directory and its log already.
bool store_exists(const std::filesystem::path& data_dir) {
  struct stat st {};
  return ::stat((data_dir / "oss").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::stat((data_dir / "wal" / "wal.bin").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether opening the record log at `path` would leave it as it is: it ends with a whole frame,
// or it is refused (a whole frame that fails its checksum) before any cut. Reading stops at the
// first frame that does not verify; a torn tail, anything but a regular file, or a read that
// fails answers no.
bool log_open_cuts_nothing(const std::filesystem::path& path) {
  auto opened = platform::fs::open_regular(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return false;
  platform::fs::UniqueFd fd(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  platform::frame::FileReader reader(fd.get(), static_cast<uint64_t>(st.st_size));
  for (;;) {
    auto step = reader.next();
    if (!step) return false;
    switch (step->status) {
      case platform::frame::Status::Frame:
        continue;
      case platform::frame::Status::End:
      case platform::frame::Status::CrcMismatch:
        return true;
      default:
        return false;
    }
  }
}

// Whether the log begins with a whole frame that verifies and decodes: then listing it either
// fails or names at least one sheet, so the store may be opened before the log is read. Any
// other start (no log, an empty one, a torn or damaged first frame) is left to `sheets_in_log`.
bool log_starts_with_record(const std::filesystem::path& wal_path) {
  struct stat st {};
  if (::stat(wal_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  platform::fs::UniqueFd fd(::open(wal_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  platform::frame::FileReader reader(fd.get(), static_cast<uint64_t>(st.st_size));
  auto step = reader.next();
  if (!step || step->status != platform::frame::Status::Frame) return false;
  return quorvex::columnar::codec::decode_record(step->payload, SnapshotBytes::kSkip).has_value();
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
    print_err(fmt::format("warning: {}: snapshot record at offset {} does not decode; skipped\n",
                          id.to_string(), s.offset));
  }
  auto it = restored.sheets.find(id);
  if (it == restored.sheets.end()) return;
  const auto& d = it->second.drops;
  if (d.appends_refused == 0 && d.updates_refused == 0) return;
  print_err(
      fmt::format("warning: {}: replay dropped {} append(s) refused by the schema and {} update(s) "
                  "naming headers outside it or values it refuses\n",
                  id.to_string(), d.appends_refused, d.updates_refused));
}

// The column schema of a sheet by its record in `store`.
sheet::SchemaLookup schema_lookup(const store::MemoryStore& store) {
  return [&store](const SheetId& id)
             -> std::expected<std::optional<quorvex::columnar::ColumnSchema>, std::string> {
    auto found = sheet::read_sheet_record(store, id);
    if (!found) return std::unexpected(found.error().message());
    if (!*found) return std::optional<quorvex::columnar::ColumnSchema>{};
    auto schema = sheet::schema_for_sheet(**found);
    if (!schema) return std::unexpected(schema.error().message());
    return std::optional(std::move(*schema));
  };
}

// The store, the log and the service, with the restored copies installed as the service's
// resident sheets.
struct Opened {
  std::optional<sheet::SheetService> service;
  // The copies installed (every one at once for one sheet; with a plan, the current target's).
  sheet::RestoreResult restored;
  // With `--all`: where each sheet's records lie in the log, or why nothing can be restored. A
  // copy is built only just before its write-back and dropped after it.
  std::optional<sheet::RestorePlan> plan;
  std::optional<std::string> plan_failure;
  sheet::RestoreStats stats;  // summed over the copies built from the plan
  std::optional<sheet::SchemaLookup> schema_of;
};

Result<Opened> start_service(store::MemoryStore store, const DataDirHold& held,
                             std::optional<uint64_t> verified_length = std::nullopt) {
  auto wal = open_column_wal(held, verified_length);
  if (!wal) return std::unexpected(wal.error());
  auto started = sheet::SheetService::with_columnar_wal(
      std::move(store), std::make_shared<types::SystemClock>(), *wal);
  if (!started) return std::unexpected(Error(started.error()));
  Opened o;
  o.service.emplace(std::move(*started));
  return o;
}

void log_restore_stats(const sheet::RestoreStats& st) {
  platform::log::info(kTarget,
                      "built-in columnar store restored from ColumnDelta WAL for reverse-export",
                      {{"sheets", std::to_string(st.sheets)},
                       {"rows", std::to_string(st.rows)},
                       {"skipped", std::to_string(st.skipped)},
                       {"errors", std::to_string(st.errors)}});
}

void install_copies(Opened& o) {
  {
    auto guard = o.service->columnar().lock();
    for (auto& [id, s] : o.restored.sheets) {
      if (s.store) {
        std::optional<sheet::LossyReason> lossy;
        if (s.lost_snapshot) lossy = sheet::LossyReason::SkippedSnapshot;
        guard.install(std::move(*s.store), lossy);
      }
      s.store.reset();
    }
  }
}

void install_restored(Opened& o) {
  install_copies(o);
  log_restore_stats(o.restored.stats);
}

// With a plan: builds the copy of `id` from its records, read back from the log, and installs it
// in place of the previous target's, whose restore result it replaces.
void restore_target(Opened& o, const std::filesystem::path& wal_path, const SheetId& id) {
  if (!o.plan) return;
  o.restored = sheet::RestoreResult{};
  if (o.plan_failure) {
    o.restored.failure = o.plan_failure;
    return;
  }
  o.restored =
      sheet::restore_sheet_at(wal_path, o.plan->offsets(id), *o.schema_of, nullptr, now_micros());
  const auto& st = o.restored.stats;
  o.stats.sheets += st.sheets;
  o.stats.rows += st.rows;
  o.stats.skipped += st.skipped;
  o.stats.errors = std::max(o.stats.errors, st.errors);
  install_copies(o);
}

// One sheet: its records are read through the log's per-sheet index.
Result<Opened> open_and_restore_one(const DataDirHold& held, const SheetId& id) {
  auto store = open_record_store(held);
  if (!store) return std::unexpected(store.error());
  auto o = start_service(*store, held);
  if (!o) return o;
  const std::shared_ptr<quorvex::columnar::ColumnWal> log = o->service->columnar().wal();
  sheet::RecordSource source = [&](const quorvex::columnar::ColumnWal::RecordAtFn& fn) {
    return log->replay_sheet_each(id, fn);
  };
  const sheet::SchemaLookup schema_of = schema_lookup(*store);
  o->restored = sheet::restore_from_records(source, schema_of, o->service->columnar().baseline(),
                                            now_micros());
  install_restored(*o);
  return o;
}

// Every listed sheet, by the plan its listing made: each copy is built later, from the sheet's
// records read back, just before its write-back. The log was read whole first, so a damaged log
// has failed as a listing alone fails, before the store was opened and anything built or written.
// `store`: the record store opened already, or nothing to open it now.
Result<Opened> open_for_plan(const DataDirHold& held, sheet::RestorePlan plan,
                             std::optional<store::MemoryStore> opened) {
  auto store = opened ? Result<store::MemoryStore>(std::move(*opened)) : open_record_store(held);
  if (!store) return std::unexpected(store.error());
  plan.emit_events(schema_lookup(*store), now_micros());
  std::optional<std::string> failure = plan.finish(std::nullopt);
  // The listing has just verified the log to its end: opening it need not scan it again.
  auto o = start_service(std::move(*store), held, plan.verified_length());
  if (!o) return o;
  o->plan.emplace(std::move(plan));
  o->plan_failure = std::move(failure);
  if (o->plan_failure) o->stats.errors = 1;
  o->schema_of = schema_lookup(o->service->store());
  return o;
}

// What the write-back of the targets came to.
struct Counts {
  uint64_t written_sheets = 0;
  uint64_t written_entries = 0;
  uint64_t refused = 0;   // left as they were
  uint64_t partly = 0;    // some entry records rewritten, the old index kept
  uint64_t in_doubt = 0;  // a write that could not be taken back: rewritten or not, unknown
};

// One target's write-back from its installed copy, with its line.
void write_back_one(Opened& o, const SheetId& id, Counts& counts) {
  sheet::SheetService& service = *o.service;
  // A sheet that no longer has a record (deleted while its log records stay) is passed over.
  auto record = service.try_get_sheet(id);
  if (record && !*record) {
    print_sheet_failure(id.to_string(), sheet::SheetError::sheet_not_found(id).message());
    return;
  }
  warn_drops(id, o.restored);
  std::optional<std::string> why;
  if (!record) {
    why = record.error().message();
  } else {
    why = refusal(service, o.restored, id);
  }
  if (!why) {
    sheet::WriteBackProgress progress;
    const bool doubt_before = service.store().wal_in_doubt();
    auto n = service.rebuild_rowmajor_from_columnar(
        id, &progress,
        o.plan ? sheet::CopyAfterWriteBack::kDrop : sheet::CopyAfterWriteBack::kKeep);
    // The copy has served; what it held goes back to the system (the allocator keeps freed
    // small blocks otherwise), making room for the record store's new values. With a plan, the
    // caller drops every copy after its turn.
    if (!o.plan && (n || progress.entries_written > 0)) {
      service.columnar().evict(id);
      platform::release_free_memory();
    }
    if (n) {
      print_out(fmt::format("  ✓ {}: {} entrie(s) → row-major\n", id.to_string(), *n));
      std::fflush(stdout);
      counts.written_sheets += 1;
      counts.written_entries += *n;
      return;
    }
    if (!n && !doubt_before && service.store().wal_in_doubt()) {
      // A batch whose sync failed could not be cut back off the log: what it rewrote may be
      // there or not, and the next open of the store may apply it.
      counts.in_doubt += 1;
      print_sheet_failure(
          id.to_string(),
          fmt::format("write-back stopped after {} of {} entry record(s) were written for sure; "
                      "the records after them, and the entry index, may or may not have been "
                      "rewritten, and the next open of the store may apply them: {}",
                      progress.entries_written, progress.entries_total, n.error().message()));
      return;
    }
    if (progress.entries_written > 0) {
      counts.partly += 1;
      print_sheet_failure(
          id.to_string(),
          fmt::format("write-back stopped after {} of {} entry record(s); the entry index was "
                      "not rewritten; run the command again once the cause is fixed: {}",
                      progress.entries_written, progress.entries_total, n.error().message()));
      return;
    }
    if (auto lossy = service.columnar().lossy_reason(id)) {
      why = fmt::format("columnar copy is lossy ({})", sheet::lossy_reason_name(*lossy));
    } else {
      why = n.error().message();
    }
  }
  counts.refused += 1;
  print_sheet_failure(id.to_string(), *why);
}

}  // namespace

Result<void> run(const g::ColumnarCommand& command) {
  if (const auto* a = std::get_if<g::ReverseExportArgs>(&command)) return reverse_export(*a);
  return migrate(std::get<g::MigrateArgs>(command));
}

Result<void> reverse_export(const g::ReverseExportArgs& args) {
#ifdef QX_TEST_HOOKS
  // Test builds only: QUORVEX_TEST_WRITE_BACK_BATCH_BYTES bounds the write-back's batch records,
  // so that a test shows a write-back of several batches without tens of megabytes of rows.
  if (const char* bound = std::getenv("QUORVEX_TEST_WRITE_BACK_BATCH_BYTES"); bound != nullptr) {
    sheet::write_back_batch_bytes_for_test = std::strtoull(bound, nullptr, 10);
  }
#endif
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
  // One holder at a time, dry runs included. A dry run only reads (its hold opens the log
  // read-only: a torn tail is reported, not cut), so it may go on where only a shared hold, or
  // none, can be had.
  auto held = hold_data_dir(args.data_dir, args.dry_run ? DataDirUse::kReads : DataDirUse::kWrites);
  if (!held) return std::unexpected(held.error());

  // Without --sheet, one pass over the log lists the targets; for a write-back it also notes
  // where each sheet's records lie, so that the copies are built from them later without a
  // second listing pass.
  // No baseline store is attached in this command: a reference fails the restore.
  sheet::RestorePlan plan(nullptr);
  std::vector<SheetId> targets;
  std::optional<store::MemoryStore> store;
  if (only) {
    targets.push_back(*only);
  } else {
    // The record store is opened while the log is listed when that changes nothing the listing
    // alone would leave as it is: the log begins with a record (so the list is not empty and the
    // store would be opened anyway, unless the log is damaged), the store's object directory and
    // log exist (so opening it creates nothing) and the record log has no torn tail (so opening it
    // cuts nothing: a torn tail must stay when the listing fails, so such a store is opened only
    // after the listing). A store that does not open fails the command first, as if opened first.
    platform::JobInFlight<Error> opening;
    if (!args.dry_run && store_exists(args.data_dir) && log_starts_with_record(wal_path)) {
      auto started = opening.start([&held = *held, &store]() -> Result<void> {
        if (!log_open_cuts_nothing(held.dir() / "wal" / "wal.bin")) return {};
        auto opened = open_record_store(held);
        if (!opened) return std::unexpected(opened.error());
        store.emplace(std::move(*opened));
        return {};
      });
      if (!started) return std::unexpected(started.error());
    }
    auto listed = sheets_in_log(*held, wal_path, args.dry_run ? nullptr : &plan);
    if (auto opened = opening.settle(); !opened) return std::unexpected(opened.error());
    if (!listed) return std::unexpected(listed.error());
    targets = std::move(*listed);
  }

  if (args.dry_run) {
    for (const SheetId& id : targets) {
      print_out(fmt::format("dry-run: would reverse-export sheet {}\n", id.to_string()));
    }
    print_out(fmt::format("dry-run: {} sheet(s) would be reverse-exported (no row-major written)\n",
                          targets.size()));
    return {};
  }

  Counts counts;
  if (!targets.empty()) {
    auto opened = only ? open_and_restore_one(*held, *only)
                       : open_for_plan(*held, std::move(plan), std::move(store));
    if (!opened) return std::unexpected(opened.error());
    sheet::SheetService& service = *opened->service;
    for (const SheetId& id : targets) {
      restore_target(*opened, wal_path, id);
      write_back_one(*opened, id, counts);
      // A copy built from the plan goes once its sheet is done, whatever became of it.
      if (opened->plan) {
        service.columnar().evict(id);
        opened->restored = sheet::RestoreResult{};
        platform::release_free_memory();
      }
    }
    if (opened->plan) log_restore_stats(opened->stats);
    opened->service.reset();
  }
  print_out(fmt::format("done: {} sheet(s), {} entrie(s) written back to row-major.\n",
                        counts.written_sheets, counts.written_entries));
  print_out(
      "next: stop the server, clear QUORVEX_COLUMNAR_SOT, and restart — row-major is the "
      "source-of-truth again.\n");
  std::vector<std::string> failed;
  if (counts.refused > 0) {
    failed.push_back(
        fmt::format("{} sheet(s) not written back; their row-major records were left as they were",
                    counts.refused));
  }
  if (counts.partly > 0) {
    failed.push_back(fmt::format(
        "{} sheet(s) partly rewritten; their entry index was not rewritten", counts.partly));
  }
  if (counts.in_doubt > 0) {
    failed.push_back(fmt::format(
        "{} sheet(s) whose row-major records may or may not have been rewritten (a failed write "
        "could not be taken back); the next open of the store may apply it",
        counts.in_doubt));
  }
  if (!failed.empty()) return std::unexpected(Error(fmt::format("{}", fmt::join(failed, "; "))));
  return {};
}

}  // namespace quorvex::cli::commands::columnar
