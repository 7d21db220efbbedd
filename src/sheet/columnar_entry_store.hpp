// `ColumnarEntryStore`: the column-oriented copy of each resident sheet, kept fresh against the
// sheet's schema and rebuilt on demand from an object-store hook, the column-delta log or as an
// empty store; reads and writes of rows through it, writes going to the log first; column
// widening. Copies that do not hold all of a sheet's data are marked lossy and are never handed
// out whole for a write-back.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "columnar/baseline.hpp"
#include "columnar/chunked.hpp"
#include "columnar/codec/record.hpp"
#include "columnar/error.hpp"
#include "columnar/wal.hpp"
#include "sheet/columnar_store.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

using columnar::ColumnWal;
using columnar::ColumnWalRecord;

// Why a resident copy does not hold all of its sheet's data.
enum class LossyReason : uint8_t {
  ReplayFailed,        // the column log could not be replayed; the copy started empty
  BaselineUnresolved,  // the log's baseline references did not resolve; the copy started empty
  NoLogRecords,        // no column log, or the log holds no record of the sheet
  SkippedRows,         // a build or replay refused rows that the source held
  UnreadableRows,      // a rebuild left out rows of the previous copy that could not be read
  SkippedSnapshot,     // a snapshot record of the sheet was passed over and nothing replaced it
};
// "replay failed", "baseline unresolved", "no log records", "skipped rows", "unreadable rows",
// "skipped snapshot".
std::string_view lossy_reason_name(LossyReason reason);

// One resident sheet: its store and, for a lossy copy, why it is lossy. The mark describes the
// copy as it is now: a copy lossy for want of log records is faithful once appends have put its
// own rows into the log; any other mark stays through writes and rebuilds made from the copy, and
// only a copy built anew from the sheet's records is faithful again.
struct ResidentCopy {
  ChunkedColumnStore store;
  std::optional<LossyReason> lossy;
};

using ResidentMap = std::unordered_map<types::SheetId, ResidentCopy>;

// Fetches a sheet's column-log records from the object store, in log order; none when it has
// none to give. Called with the store's main mutex held.
class PoolHook {
 public:
  virtual ~PoolHook() = default;
  virtual std::optional<std::vector<ColumnWalRecord>> fetch_sheet_records(
      const types::SheetId& sheet_id) = 0;
};

// Local tallies of what the store did; they mirror its metrics (which this tool drops) so that
// callers and tests can see them. Read under the main mutex via `counters()`.
struct ColumnarCounters {
  uint64_t builds_schema_drift = 0;
  uint64_t builds_pool_lazy = 0;
  uint64_t builds_wal_rebuild = 0;
  uint64_t baseline_resolve_errors = 0;
  uint64_t evictions = 0;
  uint64_t skipped_rows = 0;  // rows refused by a build, replay or append
  uint64_t rejected_updates = 0;
  uint64_t unreadable_rows = 0;  // rows that could not be turned back into entries
  uint64_t reads_served = 0;
  uint64_t wal_appends = 0;  // records written
  uint64_t wal_append_errors = 0;
};

class ColumnarEntryStore {
 public:
  // The main mutex held for the caller, with access to the resident map. The operator restore
  // installs its rebuilt copies through it, all under one hold. Movable, not copyable.
  class Guard {
   public:
    ResidentMap& resident() { return *resident_; }
    // Puts `store` in as the copy of its sheet, replacing any previous one; `lossy` marks a copy
    // that does not hold all of the sheet's data. Does not touch recency or run an eviction.
    void install(ChunkedColumnStore store, std::optional<LossyReason> lossy = std::nullopt);

   private:
    friend class ColumnarEntryStore;
    Guard(std::unique_lock<std::mutex> lock, ResidentMap* resident)
        : lock_(std::move(lock)), resident_(resident) {}
    std::unique_lock<std::mutex> lock_;
    ResidentMap* resident_;
  };

  // An empty store over the column log `wal` (none: writes change only the in-memory copies).
  explicit ColumnarEntryStore(std::shared_ptr<ColumnWal> wal = nullptr);
  ColumnarEntryStore(const ColumnarEntryStore&) = delete;
  ColumnarEntryStore& operator=(const ColumnarEntryStore&) = delete;

  // Configuration, each settable before the store is used; the hook and the baseline store only
  // once (false when already set).
  bool set_pool_hook(std::shared_ptr<PoolHook> hook);
  bool set_baseline(columnar::BaselineStore baseline);
  // Resident byte budget; 0 (the default) means no eviction.
  void set_budget(uint64_t bytes);
  // Lists a sheet to be faulted in through the pool hook when not resident.
  void add_pool_sheet(const types::SheetId& sheet_id);
  // Whether a listed sheet has been faulted in through the hook; none when it is not listed.
  std::optional<bool> pool_sheet_hydrated(const types::SheetId& sheet_id) const;

  // The column log handle; null without one.
  const std::shared_ptr<ColumnWal>& wal() const { return wal_; }
  // The baseline store; null while unset.
  const columnar::BaselineStore* baseline() const { return baseline_ ? &*baseline_ : nullptr; }

  // Takes the main mutex. Every operation below except `resolve_baseline_refs` takes it too: do
  // not call them while holding a guard (use `ensure_resident` with the guard's map instead).
  Guard lock();

  // Makes the sheet's copy resident and fresh and returns it: a copy whose schema still equals
  // the sheet's is kept; a drifted one is rebuilt from its own rows; a missing one comes from the
  // pool hook, the column log or as an empty store (a log snapshot of another schema is taken as
  // it is and rebuilt by drift on the next call). Takes a recency tick and may evict other
  // sheets. Valid while the caller holds the main mutex and `resident` is not changed; `resident`
  // must be the map of a guard the caller holds. Rebuild failures fall back to an empty lossy
  // copy; the only error is a sheet whose schema is refused (`schema_for_sheet`).
  std::expected<ResidentCopy*, ColumnError> ensure_resident(ResidentMap& resident,
                                                            const Sheet& sheet,
                                                            int64_t built_at_micros);

  // `records` (any sheets, log order) with every `WriteChunkSnapshotRef` replaced by the
  // `WriteChunkSnapshot` of its loaded baseline. Unchanged when none holds a reference; with a
  // reference and no baseline store: `BaselineCorruption` "WAL holds a WriteChunkSnapshotRef but
  // no baseline store is attached". The first failed load fails the call.
  std::expected<std::vector<ColumnWalRecord>, ColumnError> resolve_baseline_refs(
      std::vector<ColumnWalRecord> records) const;

  // The sheet's live entries in row order; absent when a row has no metadata or cannot be read,
  // or the sheet's schema is refused.
  std::optional<std::vector<Entry>> list_entries(const Sheet& sheet);
  // Every entry, soft-deleted ones included, in row order; absent as `list_entries` and also
  // for a lossy copy, so that a write-back never writes an empty or partial index over good
  // row-major data.
  std::optional<std::vector<Entry>> list_all_entries(const Sheet& sheet);
  // One entry; absent when the copy has no readable row for it.
  std::optional<Entry> get_entry(const Sheet& sheet, const types::EntryId& entry_id);

  // Appends new entries (one `AppendRow` record each, written in one synced batch first) and
  // refreshes the row metadata of entries the copy already holds. Returns the ids whose rows the
  // copy refused after the log write, in input order; a log error changes nothing in memory. A
  // written batch clears a "no log records" mark.
  std::expected<std::vector<types::EntryId>, ColumnError> append_entries(
      const Sheet& sheet, std::span<const Entry> entries);
  // Writes one `UpdateCells` record per entry in one synced batch, then overwrites the rows the
  // copy holds. Returns the ids whose update the copy refused, in input order.
  std::expected<std::vector<types::EntryId>, ColumnError> update_entries(
      const Sheet& sheet, std::span<const Entry> entries);
  // Rebuilds a resident copy under the sheet's current schema with the listed columns' values
  // coerced to their widened types, logs it as one `WriteChunkSnapshot` and installs it. Nothing
  // for a sheet that is not resident. Refuses (old copy kept, nothing logged) when a row cannot
  // be read or the new schema refuses a row, and a lossy copy when there is a column log (its
  // snapshot would supersede the records it lacks); without one the widened copy keeps its mark.
  std::expected<void, ColumnError> widen_columns(const Sheet& sheet,
                                                 std::span<const types::HeaderId> header_ids);

  // Column-log writes for a caller that holds the main mutex; success without a log.
  columnar::WalResult<void> append_wal_batch(std::span<const ColumnWalRecord> records);
  columnar::WalResult<void> append_wal_record(const ColumnWalRecord& record);

  // Drops the sheet's copy, as an eviction does (a later use faults it in again); nothing for a
  // sheet that is not resident. For a caller done with a sheet whose copy it had installed.
  void evict(const types::SheetId& sheet_id);

  // Inspection, each under the main mutex.
  bool is_resident(const types::SheetId& sheet_id) const;
  // The copy's lossy mark; none for a faithful or absent copy.
  std::optional<LossyReason> lossy_reason(const types::SheetId& sheet_id) const;
  // The sheet's last access tick; none when it has none.
  std::optional<uint64_t> access_tick(const types::SheetId& sheet_id) const;
  ColumnarCounters counters() const;

 private:
  // Steps of `ensure_resident` for a sheet that is not resident.
  std::optional<ResidentCopy> fault_in_from_pool(const Sheet& sheet, const ColumnSchema& schema,
                                                 int64_t built_at_micros);
  ResidentCopy rebuild_from_wal(const Sheet& sheet, const ColumnSchema& schema,
                                int64_t built_at_micros);
  void evict_for(ResidentMap& resident, const types::SheetId& keep);
  // Every entry of `ids` read back from `store`: the entries, or the first unreadable/absent id
  // (counted and logged).
  std::optional<std::vector<Entry>> read_entries(const ChunkedColumnStore& store,
                                                 const Sheet& sheet,
                                                 std::span<const types::EntryId> ids);
  std::optional<std::vector<Entry>> list_locked(const Sheet& sheet, bool include_deleted);
  // Counts a column-log write of `records` records; a failure is logged with `failure`.
  columnar::WalResult<void> count_wal_write(columnar::WalResult<void> written, uint64_t records,
                                            std::string_view failure);

  mutable std::mutex mu_;  // main mutex: resident_, counters_, config
  ResidentMap resident_;
  ColumnarCounters counters_;
  std::shared_ptr<ColumnWal> wal_;
  std::optional<columnar::BaselineStore> baseline_;
  std::shared_ptr<PoolHook> pool_hook_;
  uint64_t budget_ = 0;

  mutable std::mutex ticks_mu_;  // access_ticks_, next_tick_
  std::unordered_map<types::SheetId, uint64_t> access_ticks_;
  uint64_t next_tick_ = 0;

  mutable std::mutex pool_mu_;  // pool_sheets_
  std::unordered_map<types::SheetId, bool> pool_sheets_;
};

}  // namespace quorvex::sheet
