// `SheetService`: the sheet and entry service over the record store and the columnar copy of
// each sheet. It reads and writes sheet, entry and index records under the key space of
// service_keys.hpp, writes a sheet's rows back from its columnar copy to row-major records, and
// owns the change-event bus, the formula scheduler, the columnar entry store and the ingest
// worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sheet/change.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "sheet/error.hpp"
#include "sheet/service_keys.hpp"
#include "store/key.hpp"
#include "store/memory.hpp"
#include "types/clock.hpp"
#include "types/id.hpp"

namespace quorvex::columnar {
class ColumnWal;
}
namespace quorvex::formula_incr {
class IncrementalScheduler;
}

namespace quorvex::sheet {

class ColumnarEntryStore;
struct ServiceState;

// One row waiting in a sheet's ingest queue. `seq` numbers are distinct within one sheet's
// queue: the ingest pass removes exactly the rows whose numbers it applied.
struct PendingIngestRow {
  Entry entry;
  uint64_t seq = 0;
  // Create the row only when no entry with its id exists yet.
  bool create_if_absent = false;
};

// How far a row-major write-back got. A failed run with `entries_written` above 0 rewrote that
// many entry records (in the copy's row order) but left the old entry index in place.
struct WriteBackProgress {
  uint64_t entries_total = 0;    // entry records the copy gave to write
  uint64_t entries_written = 0;  // of them, durable in the record log
  bool index_written = false;
};

// What becomes of the sheet's columnar copy once a write-back has read its rows: kept resident,
// or dropped then (as an eviction drops it) for a caller with no further use for it, so that its
// memory makes room for the new records.
enum class CopyAfterWriteBack : uint8_t { kKeep, kDrop };

// A handle to one shared service state: copies share it, and it lives while any handle does.
// The ingest worker holds only a weak reference, so releasing the last handle destroys the state,
// which first stops the worker. Every operation may be called from any thread; the reads take none
// of the service's mutexes, the write-back takes `write_lock` for its whole length.
class SheetService {
 public:
  // A service over `store` and `clock` with a new event bus of capacity 4096 and a columnar
  // entry store that rebuilds from and writes to `wal`. Starts the ingest worker thread; a
  // thread that cannot be started is returned as an error (`Store`, "spawn ingest worker: ..."),
  // the one failure of construction. Releasing the last handle stops and joins the worker after
  // applying what it still held (ingest_worker.hpp).
  static std::expected<SheetService, SheetError> with_columnar_wal(
      store::MemoryStore store, std::shared_ptr<const types::ClockImpl> clock,
      std::shared_ptr<columnar::ColumnWal> wal);
  // As above, publishing on `bus`, with a columnar entry store without a column log.
  static std::expected<SheetService, SheetError> with_event_bus(
      store::MemoryStore store, std::shared_ptr<const types::ClockImpl> clock, EventBus bus);

  // ---- reads: values owned by the caller; "absent" and an error are told apart ----

  // The stored sheet, or nothing when no record exists. A soft-deleted sheet is returned too.
  std::expected<std::optional<Sheet>, SheetError> try_get_sheet(types::SheetId sheet_id) const;
  // The stored entry under this sheet's key, or nothing. A soft-deleted entry is returned too.
  std::expected<std::optional<Entry>, SheetError> try_get_entry(types::SheetId sheet_id,
                                                                types::EntryId entry_id) const;
  // The entry ids kept under `key`, in stored order (duplicates kept); empty when absent.
  std::expected<std::vector<types::EntryId>, SheetError> read_entry_index(
      const store::StoreKey& key) const;
  // The workspace's sheets in the order of its sheet index. Ids without a record are left out;
  // a sheet that cannot be read is left out and logged; an unreadable index fails the call.
  std::expected<std::vector<Sheet>, SheetError> list_sheets_in_workspace(
      types::WorkspaceId workspace_id) const;
  // Every row-major entry of the sheet in entry-index order, soft-deleted ones included. Ids
  // without a record are left out; the first entry that cannot be read fails the call.
  std::expected<std::vector<Entry>, SheetError> list_all_entries_rowmajor_raw(
      types::SheetId sheet_id) const;
  // The same entries handed to `fn` one at a time, as they are read, so that a caller that
  // consumes them never holds them all; on an error those already handed over stay with `fn`.
  std::expected<void, SheetError> each_entry_rowmajor_raw(
      types::SheetId sheet_id, const std::function<void(Entry&&)>& fn) const;

  // ---- writes ----

  // Under `write_lock`, rewrites the sheet's row-major "entry" records and then its
  // "entry_index" from the columnar copy; returns the number of entries written. Fails without
  // writing when the sheet record is missing or unreadable, or when the columnar copy cannot
  // give the sheet's rows (a copy that came from a fallback never does). A row the copy holds
  // without a derived key keeps the one of the existing row-major record of the same id. The
  // records are written as `Batch` records of the record log with the index in the last: a sheet
  // whose records fit in one (`kWriteBackBatchBytes` of payload) is rewritten whole or not at
  // all; a larger one that fails part-way keeps the batches already written and the old index.
  // `progress`, when given, says how far the run got.
  std::expected<uint64_t, SheetError> rebuild_rowmajor_from_columnar(
      types::SheetId sheet_id, WriteBackProgress* progress = nullptr,
      CopyAfterWriteBack copy = CopyAfterWriteBack::kKeep) const;
  // Encodes `sheet` (label "sheet.widen") and puts it under `key`. Takes no service lock.
  std::expected<void, SheetError> persist_sheet(store::StoreKey key, const Sheet& sheet) const;
  // Encodes `ids` as an id list (label `operation`) and puts it under `key`, replacing what was
  // there. Takes no service lock. `operation` must be a literal.
  std::expected<void, SheetError> persist_entry_ids(store::StoreKey key, std::string_view operation,
                                                    std::span<const types::EntryId> ids) const;

  // ---- the ingest worker ----

  // One ingest pass over the queued rows; run only by the ingest worker.
  void apply_ingest_batch() const;
  // Posts a wake-up to the ingest worker without waiting; dropped when one is already pending.
  void wake_ingest_worker() const;

  // ---- parts of the shared state (valid while this handle lives) ----

  store::MemoryStore& store() const;
  const std::shared_ptr<const types::ClockImpl>& clock() const;
  const EventBus& event_bus() const;
  formula_incr::IncrementalScheduler& scheduler() const;
  ColumnarEntryStore& columnar() const;
  // Serialises the row-major write-back with the ingest apply and the recompute drain; always
  // taken before the columnar entry store's own mutex.
  std::mutex& write_lock() const;
  // The bookkeeping maps, sets, hooks and the ingest queue (service_state.hpp).
  ServiceState& state() const { return *state_; }
  // A handle to an existing state (the worker turns its weak reference into one per pass).
  static SheetService from_state(std::shared_ptr<ServiceState> state);

 private:
  static std::expected<SheetService, SheetError> spawn(
      store::MemoryStore store, std::shared_ptr<const types::ClockImpl> clock, EventBus bus,
      std::unique_ptr<ColumnarEntryStore> columnar);
  explicit SheetService(std::shared_ptr<ServiceState> state) : state_(std::move(state)) {}
  std::shared_ptr<ServiceState> state_;
};

// The sheet record as `SheetService::try_get_sheet` reads it, from a store no service has been
// built over yet.
std::expected<std::optional<Sheet>, SheetError> read_sheet_record(const store::MemoryStore& store,
                                                                  types::SheetId sheet_id);

}  // namespace quorvex::sheet
