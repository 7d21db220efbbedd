// Replay of column-delta records into a `ChunkedColumnStore`: each record applied to the store
// with the row metadata its replay sets, as the sheet service and the operator restore both
// rebuild a sheet's columnar copy from the log.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "columnar/chunked.hpp"
#include "columnar/codec/record.hpp"

namespace quorvex::columnar {

// What one record did to the store.
enum class ReplayOutcome : uint8_t {
  Applied,  // the store changed (a snapshot record replaced it whole)
  Skipped,  // the operation refused or had nothing to do; the store is as it was
  Ignored,  // a record that replay does not apply (schema change, compaction, another sheet)
  Refused,  // an unresolved baseline reference or a recycle-bin row: logged as an error
};

// Records of the store's own sheet that replay had to drop because the store refused what they
// carry (as opposed to records with nothing to do). Callers that must report lost data add them up.
struct ReplayDrops {
  uint64_t appends_refused = 0;        // an `AppendRow` with a cell its column does not take
  uint64_t updates_refused = 0;        // an `UpdateCells` of a known row naming a header outside
                                       // the schema, or with a cell its column does not take
  uint64_t snapshots_undecodable = 0;  // a `WriteChunkSnapshot` whose blob does not load

  uint64_t total() const { return appends_refused + updates_refused + snapshots_undecodable; }
  friend bool operator==(const ReplayDrops&, const ReplayDrops&) = default;
};

namespace wal {

// Applies one record of `store`'s sheet. A `WriteChunkSnapshot` that loads replaces `store`.
// When `drops` is given, a record dropped for one of the reasons of `ReplayDrops` is counted in it.
ReplayOutcome apply_record(ChunkedColumnStore& store, const ColumnWalRecord& record,
                           ReplayDrops* drops = nullptr);

// What a rebuild could not carry over: the rows whose `AppendRow` the store refused (a cell that
// does not fit the schema), in log order, and the snapshot records that did not load. A snapshot
// that replaces the store clears both, since it supersedes every earlier record. Anything left
// means the store lacks rows that the log holds.
struct RebuildReport {
  std::vector<types::EntryId> skipped_rows;
  uint64_t refused_snapshots = 0;

  bool complete() const { return skipped_rows.empty() && refused_snapshots == 0; }
};

// A fresh store (sheet, schema, build time) with `records` applied in order; records of other
// sheets are passed over. With `report`, the rows left out are listed there.
ChunkedColumnStore rebuild_store(const types::SheetId& sheet_id, const ColumnSchema& schema,
                                 std::span<const ColumnWalRecord> records, int64_t built_at_micros,
                                 RebuildReport* report = nullptr);

}  // namespace wal
}  // namespace quorvex::columnar
