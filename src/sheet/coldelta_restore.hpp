// Rebuilding sheets' columnar copies from the column-delta log alone, as the operator restore
// does before writing them back to row-major records. The log is streamed record by record
// through the one shared replay (`wal::apply_record`); only the copies under construction are
// held, never the log's records. Nothing here writes the log (beyond the torn-tail cut of its
// reader) or the record store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "columnar/baseline.hpp"
#include "columnar/chunked.hpp"
#include "columnar/chunked_replay.hpp"
#include "columnar/wal.hpp"
#include "sheet/error.hpp"

namespace quorvex::sheet {

// The restore's four counters, as the command logs them.
struct RestoreStats {
  uint64_t sheets = 0;   // copies built
  uint64_t rows = 0;     // live rows of the built copies
  uint64_t skipped = 0;  // sheets with records but no readable sheet record
  uint64_t errors = 0;   // 1 when the log or its baseline references could not be read

  friend bool operator==(const RestoreStats&, const RestoreStats&) = default;
};

// A snapshot record of a built sheet that did not decode and was passed over (listed whether or
// not a later snapshot replaced it).
struct SkippedSnapshot {
  types::SheetId sheet_id;
  uint64_t offset = 0;  // where its frame starts in the log
};

// What the restore did for one sheet that has records in the log.
struct SheetRestore {
  // The copy, built from the sheet's own records; none when the sheet was not built (`failure`).
  std::optional<columnar::ChunkedColumnStore> store;
  // Why the sheet was not built: its sheet record is missing or unreadable (the `SheetError`
  // message).
  std::optional<std::string> failure;
  // Rows of the built copy, deleted ones included (kept when the store is handed on).
  uint64_t rows = 0;
  columnar::ReplayDrops drops;
  // Where the frame of a snapshot record starts that was passed over (it did not load, or its
  // reference was refused) and that no later snapshot of the sheet replaced: the copy lacks the
  // baseline that record held, so it is lossy. The first such record when there are several.
  std::optional<uint64_t> lost_snapshot;
};

struct RestoreResult {
  RestoreStats stats;
  // Every sheet met in the log, by id. Empty when `failure` is set.
  std::map<types::SheetId, SheetRestore> sheets;
  // Set when nothing could be restored: the log could not be read, or a baseline reference
  // could not be resolved. The message names the cause.
  std::optional<std::string> failure;
  std::vector<SkippedSnapshot> skipped_snapshots;
};

// The column schema of a sheet by its record: none when the sheet has no record, an error message
// when the record cannot be read or its schema is refused.
using SchemaLookup =
    std::function<std::expected<std::optional<columnar::ColumnSchema>, std::string>(
        const types::SheetId&)>;

// Hands every record of the log to the given function, with its frame offset, in log order.
using RecordSource =
    std::function<columnar::WalResult<void>(const columnar::ColumnWal::RecordAtFn&)>;

// The restore fed one record at a time, for a caller that reads the log itself (and does more
// with each record than restore it). Borrows the lookup and the baseline store, which must
// outlive it. Not copyable.
class RestoreBuilder {
 public:
  // `events_emitted`: the records whose one effect is an event (`TombstonedRow`) have had it
  // emitted already (`RestorePlan::emit_events`) and are not applied again.
  RestoreBuilder(const SchemaLookup& schema_of, const columnar::BaselineStore* baseline,
                 int64_t now_micros, bool events_emitted = false)
      : schema_of_(schema_of),
        baseline_(baseline),
        now_micros_(now_micros),
        events_emitted_(events_emitted) {}
  RestoreBuilder(const RestoreBuilder&) = delete;
  RestoreBuilder& operator=(const RestoreBuilder&) = delete;

  // Applies the next record of the log, whose frame starts at `offset`.
  void add(columnar::ColumnWalRecord&& record, uint64_t offset);
  // The result once the log has been read whole (no `read_failure`) or its reading failed (the
  // message); logs a failure as `restore_from_records` does. Call once.
  RestoreResult finish(const std::optional<std::string>& read_failure);

 private:
  // One sheet's state while the log streams by; a sheet whose record is unreadable keeps no
  // store.
  struct Pending {
    std::optional<columnar::ChunkedColumnStore> store;
    std::optional<std::string> failure;
    columnar::ReplayDrops drops;
    std::optional<uint64_t> lost_snapshot;
  };

  const SchemaLookup& schema_of_;
  const columnar::BaselineStore* baseline_;
  int64_t now_micros_;
  bool events_emitted_;
  std::map<types::SheetId, Pending> pending_;
  std::optional<std::string> ref_failure_;
  std::vector<SkippedSnapshot> skipped_snapshots_;
};

// Streams `source` and builds, per sheet met, a fresh store with the sheet's schema (built at
// `now_micros`) to which its records are applied in log order. The schema of each sheet is looked
// up once, on its first record; a sheet without a readable record is counted in `skipped` and its
// records pass by. `WriteChunkSnapshotRef` records are resolved through `baseline`; without one
// (or when a baseline file fails to load) the whole restore fails and nothing is kept. A read
// failure of the log fails it the same way.
RestoreResult restore_from_records(const RecordSource& source, const SchemaLookup& schema_of,
                                   const columnar::BaselineStore* baseline, int64_t now_micros);

// The restore split in two, for a caller that must read the log whole before it builds or writes
// anything but can hold only one sheet's copy at a time: the pass over the log (snapshot bytes
// may be left out) notes where each sheet's records lie, and each copy is built later from its
// records read back by offset (`restore_sheet_at`). Reference records are resolved as they are
// met, so that one the baseline store cannot resolve fails the restore before any copy is built.
// Borrows the baseline store, which must outlive it. Not copyable.
class RestorePlan {
 public:
  explicit RestorePlan(const columnar::BaselineStore* baseline) : baseline_(baseline) {}
  RestorePlan(const RestorePlan&) = delete;
  RestorePlan& operator=(const RestorePlan&) = delete;
  RestorePlan(RestorePlan&&) = default;

  // Notes the next record of the log, whose frame starts at `offset`.
  void add(const columnar::ColumnWalRecord& record, uint64_t offset);
  // Emits, in log order, the events of the records whose one effect is an event, for the sheets
  // the restore builds (those with a readable sheet record), as a restore fed the whole log would
  // emit them: a caller calls it once the store is open and before `finish`, and builds each copy
  // with `restore_sheet_at`, which does not emit them again.
  void emit_events(const SchemaLookup& schema_of, int64_t now_micros);
  // Once the log has been read whole (no `read_failure`) or its reading failed (the message): why
  // nothing can be restored, logged as `RestoreBuilder::finish` logs it, or nothing. Call once.
  std::optional<std::string> finish(const std::optional<std::string>& read_failure);

  // Frame offsets of the sheet's records, in log order; empty for a sheet without records.
  std::span<const uint64_t> offsets(const types::SheetId& sheet) const;
  // The length of the log its pass verified, once the pass has told it.
  void set_verified_length(uint64_t length) { verified_length_ = length; }
  std::optional<uint64_t> verified_length() const { return verified_length_; }

 private:
  const columnar::BaselineStore* baseline_;
  std::map<types::SheetId, std::vector<uint64_t>> offsets_;
  std::vector<columnar::ColumnWalRecord> event_records_;
  std::optional<std::string> ref_failure_;
  std::optional<uint64_t> verified_length_;
};

// One sheet's copy, built as `restore_from_records` builds it from the records whose frames start
// at `offsets` in the log at `log_path` (a `RestorePlan`'s), read back and verified again. A read
// failure fails this sheet's restore only.
RestoreResult restore_sheet_at(const std::filesystem::path& log_path,
                               std::span<const uint64_t> offsets, const SchemaLookup& schema_of,
                               const columnar::BaselineStore* baseline, int64_t now_micros);

// Live rows of a store: per chunk, its rows less its rows marked deleted.
uint64_t live_rows(const columnar::ChunkedColumnStore& store);

}  // namespace quorvex::sheet
