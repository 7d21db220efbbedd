#include "sheet/coldelta_restore.hpp"

#include <utility>

#include "platform/log.hpp"

namespace quorvex::sheet {
namespace {

using columnar::ColumnWalRecord;

constexpr std::string_view kTarget = "quorvex_sheet::columnar_entry_store";

// One sheet's state while the log streams by. A sheet whose record is unreadable keeps no store.
struct Pending {
  std::optional<columnar::ChunkedColumnStore> store;
  std::optional<std::string> failure;
  columnar::ReplayDrops drops;
  std::optional<uint64_t> lost_snapshot;
};

bool is_snapshot(const ColumnWalRecord& record) {
  return std::holds_alternative<ColumnWalRecord::WriteChunkSnapshot>(record.body) ||
         std::holds_alternative<ColumnWalRecord::WriteChunkSnapshotRef>(record.body);
}

}  // namespace

uint64_t live_rows(const columnar::ChunkedColumnStore& store) {
  uint64_t rows = 0;
  for (const columnar::Chunk& chunk : store.chunks()) {
    const uint64_t all = chunk.row_count();
    const uint64_t deleted = chunk.tombstones.cardinality();
    rows += all > deleted ? all - deleted : 0;
  }
  return rows;
}

RestoreResult restore_from_records(const RecordSource& source, const SchemaLookup& schema_of,
                                   const columnar::BaselineStore* baseline, int64_t now_micros) {
  RestoreResult result;
  std::map<types::SheetId, Pending> pending;
  std::optional<std::string> ref_failure;

  auto replayed = source([&](ColumnWalRecord&& record, uint64_t offset) {
    if (ref_failure) return;  // the restore has failed; the rest of the log only streams by
    if (std::holds_alternative<ColumnWalRecord::WriteChunkSnapshotRef>(record.body)) {
      std::vector<ColumnWalRecord> one;
      one.push_back(std::move(record));
      auto resolved = columnar::resolve_baseline_refs(baseline, std::move(one));
      if (!resolved) {
        ref_failure = resolved.error().message();
        return;
      }
      record = std::move(resolved->front());
    }
    const types::SheetId sheet = record.sheet_id();
    auto [it, first] = pending.try_emplace(sheet);
    Pending& p = it->second;
    if (first) {
      auto schema = schema_of(sheet);
      if (!schema) {
        p.failure = schema.error();
      } else if (!*schema) {
        p.failure = SheetError::sheet_not_found(sheet).message();
      } else {
        p.store.emplace(sheet, std::move(**schema), now_micros);
      }
    }
    if (!p.store) return;
    const uint64_t undecodable = p.drops.snapshots_undecodable;
    const columnar::ReplayOutcome outcome = columnar::wal::apply_record(*p.store, record, &p.drops);
    if (p.drops.snapshots_undecodable != undecodable) {
      result.skipped_snapshots.push_back({sheet, offset});
    }
    if (!is_snapshot(record)) return;
    if (outcome == columnar::ReplayOutcome::Applied) {
      // A snapshot that loads supersedes everything before it, a lost one included.
      p.lost_snapshot.reset();
    } else if (!p.lost_snapshot) {
      p.lost_snapshot = offset;
    }
  });

  if (!replayed) {
    platform::log::error(kTarget, "columnar restore: ColumnDelta WAL replay failed",
                         {{"error", replayed.error().message()}});
    result.failure = replayed.error().message();
  } else if (ref_failure) {
    platform::log::error(kTarget, "columnar install: baseline ref resolve failed",
                         {{"error", *ref_failure}});
    result.failure = *ref_failure;
  }
  if (result.failure) {
    result.stats.errors = 1;
    result.skipped_snapshots.clear();
    return result;
  }

  for (auto& [sheet, p] : pending) {
    SheetRestore& out = result.sheets[sheet];
    out.drops = p.drops;
    out.lost_snapshot = p.lost_snapshot;
    if (!p.store) {
      out.failure = std::move(p.failure);
      result.stats.skipped += 1;
      continue;
    }
    result.stats.sheets += 1;
    result.stats.rows += live_rows(*p.store);
    out.rows = p.store->position_count();
    out.store = std::move(p.store);
  }
  return result;
}

}  // namespace quorvex::sheet
