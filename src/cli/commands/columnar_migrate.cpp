// `columnar migrate`: each chosen sheet's row-major entries built into a columnar store and
// appended, whole, as one snapshot record to the column log; the manifest then names the sheet,
// so that a rerun skips it. A sheet whose rows the conversion refuses is not snapshotted (its
// snapshot would silently lack them) and makes the command fail after its summary.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "cli/commands/columnar.hpp"
#include "cli/commands/columnar_manifest.hpp"
#include "cli/commands/data_dir.hpp"
#include "cli/terminal_text.hpp"
#include "cli/test_pause.hpp"
#include "columnar/wal.hpp"
#include "platform/fs.hpp"
#include "platform/job_in_flight.hpp"
#include "platform/log_writer.hpp"
#include "platform/memory.hpp"
#include "sheet/change.hpp"
#include "sheet/columnar_store.hpp"
#include "sheet/service.hpp"
#include "store/error.hpp"
#include "types/clock.hpp"

namespace quorvex::cli::commands::columnar {
namespace {

namespace g = grammar::columnar;
using platform::Error;
using platform::Result;
using types::SheetId;

// A manifest larger than this is not a manifest this tool wrote.
constexpr uint64_t kMaxManifestBytes = 64ull << 20;

Result<MigrateManifest> read_manifest(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return MigrateManifest{};
  const std::string shown = store::display_path(path);
  auto text =
      platform::fs::read_regular_file(path, {.max_bytes = kMaxManifestBytes, .single_link = true});
  if (!text) {
    return std::unexpected(
        Error(text.error().message()).context(fmt::format("read manifest {}", shown)));
  }
  auto parsed = parse_manifest(*text);
  if (!parsed) {
    return std::unexpected(Error(parsed.error()).context(fmt::format("parse manifest {}", shown)));
  }
  parsed->version = 1;
  return std::move(*parsed);
}

Result<std::vector<SheetId>> migrate_targets(const sheet::SheetService& service,
                                             const g::MigrateArgs& args,
                                             const types::WorkspaceId& workspace) {
  if (args.sheet) {
    auto id = parse_sheet_id(*args.sheet);
    if (!id) return std::unexpected(id.error());
    return std::vector<SheetId>{*id};
  }
  auto sheets = service.list_sheets_in_workspace(workspace);
  if (!sheets) return std::unexpected(Error(sheets.error()).context("list sheets in workspace"));
  std::vector<SheetId> ids;
  ids.reserve(sheets->size());
  for (const auto& s : *sheets) ids.push_back(s.id);
  return ids;
}

// Test builds only (the program that ships has no such variable): with
// QUORVEX_TEST_MIGRATE_PAUSE_FIFO naming a FIFO, a sheet's encoding waits, while the sheet before
// it is still being appended, until a writer has opened the FIFO and closed it again: a test opens
// it to learn that the run has come this far, and holds the run there.
void pause_for_test() {
#ifdef QX_TEST_HOOKS
  wait_on_fifo_named_by("QUORVEX_TEST_MIGRATE_PAUSE_FIFO");
#endif
}

// Test builds only: with QUORVEX_TEST_SNAPSHOT_PIECE_FIFO naming a FIFO, the run's first snapshot
// waits once its first piece (the frame's head) has been written and found in place, in the same
// way: a test appends to the column log there, as another program would, so that the frame's next
// piece lands behind those bytes.
void wait_between_pieces_for_test() {
#ifdef QX_TEST_HOOKS
  const char* fifo = std::getenv("QUORVEX_TEST_SNAPSHOT_PIECE_FIFO");
  if (fifo == nullptr || *fifo == '\0') return;
  platform::after_log_write_for_test = [fifo = std::string(fifo), waited = false](
                                           int, size_t write) mutable {
    if (waited || write != 0) return;
    waited = true;
    wait_on_fifo(fifo.c_str());
  };
#endif
}

}  // namespace

Result<void> migrate(const g::MigrateArgs& args) {
  if (auto ok = check_data_dir(args.data_dir); !ok) return ok;
  auto workspace = types::WorkspaceId::from_str(args.workspace);
  if (!workspace) {
    return std::unexpected(
        Error(workspace.error()).context(fmt::format("invalid workspace id `{}`", args.workspace)));
  }
  if (args.sheet) {
    if (auto id = parse_sheet_id(*args.sheet); !id) return std::unexpected(id.error());
  }
  // One holder at a time: a second command must not heal, as a torn tail, a snapshot this run is
  // still writing, nor interleave its own with it. A dry run only reads: its hold opens the record
  // store and the column log read-only.
  auto held = hold_data_dir(args.data_dir, args.dry_run ? DataDirUse::kReads : DataDirUse::kWrites);
  if (!held) return std::unexpected(held.error());
  auto store = open_record_store(*held);
  if (!store) return std::unexpected(store.error());
  auto started =
      sheet::SheetService::with_event_bus(std::move(*store), std::make_shared<types::SystemClock>(),
                                          sheet::EventBus::with_capacity(4096));
  if (!started) return std::unexpected(Error(started.error()));
  std::optional<sheet::SheetService> service;
  service.emplace(std::move(*started));
  auto targets = migrate_targets(*service, args, *workspace);
  if (!targets) return std::unexpected(targets.error());

  const std::filesystem::path manifest_path = args.data_dir / std::string(kManifestFile);
  auto manifest = read_manifest(manifest_path);
  if (!manifest) return std::unexpected(manifest.error());

  // A dry run's open only reads the log through, and gives no handle to append with.
  auto opened = open_column_wal(*held);
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<quorvex::columnar::ColumnWal> wal = std::move(*opened);
  if (!args.dry_run) wait_between_pieces_for_test();
  const int64_t now = now_micros();

  uint64_t planned = 0, migrated = 0, entries_total = 0, already_done = 0, refused = 0;
  // Sheet k's record is appended and synced on a thread of its own, and the manifest naming it
  // published there as soon as it is synced, while sheet k+1 is read and encoded. Sheet k is
  // settled (its job waited for, its line printed) before anything of sheet k+1 shows or is
  // written, so records, manifest, output and the failure that stops a run come in the order of
  // a run that does one sheet at a time; an interruption during sheet k+1 finds sheet k recorded.
  struct Pending {
    std::string key;
    size_t entry_count = 0;
  };
  std::optional<Pending> pending;
  // The manifest naming the sheet in flight: its temporary made and registered on this thread,
  // put in place by the job. Declared before the jobs, which are waited for first.
  std::optional<ManifestUpdate> publishing;
  platform::JobInFlight<Error> jobs;
  auto settle = [&]() -> Result<void> {
    auto done = jobs.settle();
    if (publishing) {
      if (done) publishing->report();
      publishing.reset();
    }
    if (!done) return done;
    if (!pending) return {};
    Pending p = std::move(*pending);
    pending.reset();
    print_out(fmt::format("  ✓ {}: {} entrie(s) baselined\n", p.key, p.entry_count));
    std::fflush(stdout);
    migrated += 1;
    entries_total += p.entry_count;
    return {};
  };
  for (const SheetId& id : *targets) {
    const std::string key = id.to_string();
    if (manifest->completed.contains(key) && !args.force) {
      already_done += 1;
      continue;
    }
    planned += 1;
    if (args.dry_run) {
      print_out(fmt::format("dry-run: would migrate sheet {}\n", key));
      continue;
    }
    auto found = service->try_get_sheet(id);
    if (!found || !*found) {
      const std::string why =
          !found ? found.error().message() : sheet::SheetError::sheet_not_found(id).message();
      if (auto s = settle(); !s) return s;
      print_sheet_failure(key, why);
      continue;
    }
    // The entries go into the columnar store as they are read, and the store is gone once its
    // blob is written: only the blob is held while its record is appended.
    size_t entry_count = 0;
    std::vector<uint8_t> blob;
    {
      auto built = sheet::start_chunked_build(**found, now);
      auto read = service->each_entry_rowmajor_raw(id, [&](sheet::Entry&& entry) {
        entry_count += 1;
        if (built) sheet::add_to_chunked_build(*built, **found, entry);
      });
      if (!read) {
        if (auto s = settle(); !s) return s;
        return std::unexpected(
            Error(read.error()).context(fmt::format("read row-major entries for {}", key)));
      }
      if (!built || !built->skipped.empty()) {
        const std::string why =
            !built
                ? fmt::format("columnar schema refused: {}", built.error().message())
                : fmt::format("{} of {} entrie(s) refused by the columnar conversion; not migrated",
                              built->skipped.size(), entry_count);
        refused += 1;
        if (auto s = settle(); !s) return s;
        print_sheet_failure(key, why);
        continue;
      }
      if (jobs.running()) pause_for_test();
      auto encoded = std::move(built->store).take_arrow_bytes();
      if (!encoded) {
        if (auto s = settle(); !s) return s;
        return std::unexpected(Error(
            fmt::format("encode columnar snapshot for {}: {}", key, encoded.error().message())));
      }
      blob = std::move(*encoded);
    }
    // The store's many small blocks stay with the allocator once freed; handing their pages back
    // keeps them from adding to the memory of the records in flight.
    platform::release_free_memory();
    if (auto s = settle(); !s) return s;
    // The manifest this sheet's job publishes: every sheet before it, and this one.
    manifest->completed.insert(key);
    auto update = ManifestUpdate::prepare(manifest_path, serialize_manifest(*manifest));
    if (!update) return std::unexpected(update.error());
    publishing.emplace(std::move(*update));
    pending = Pending{key, entry_count};
    auto started_job = jobs.start(
        [wal, id, key, publish = &*publishing, blob = std::move(blob)]() mutable -> Result<void> {
          if (auto a = wal->append_snapshot_synced(id, 0, std::move(blob)); !a) {
            return std::unexpected(
                Error(fmt::format("append baseline for {}: {}", key, a.error().message())));
          }
          return publish->publish();
        });
    if (!started_job) return started_job;
  }
  if (auto s = settle(); !s) return s;
  wal.reset();
  service.reset();

  if (args.dry_run) {
    print_out(fmt::format("dry-run: {} sheet(s) would be migrated, {} already done (skipped)\n",
                          planned, already_done));
    return {};
  }
  print_out(fmt::format(
      "done: {} sheet(s) baselined into the ColumnDelta WAL ({} entrie(s)); {} already done "
      "(skipped).\n",
      migrated, entries_total, already_done));
  print_out(
      "next: enable QUORVEX_COLUMNAR_SOT and restart — columnar restores these sheets from the "
      "WAL on boot.\n");
  if (refused > 0) {
    return std::unexpected(Error(fmt::format(
        "{} sheet(s) not migrated: the columnar conversion refused some of their rows", refused)));
  }
  return {};
}

}  // namespace quorvex::cli::commands::columnar
