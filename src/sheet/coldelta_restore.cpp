/*
 * Rebuilds columnar copies of sheets by applying log records in order, either in one streaming
 * pass or in two steps. In the single pass, `RestoreBuilder::add` feeds each record to its sheet's
 * pending store and `finish` turns the pending map into a result. In the split form, `RestorePlan`
 * notes frame offsets per sheet, and `restore_sheet_at` later sends the records at those offsets
 * through the same builder. A baseline reference that does not resolve ends either form for the
 * whole log, while an unreadable schema costs just its own sheet.
 */
#include "sheet/coldelta_restore.hpp"

#include <utility>

#include "platform/log.hpp"

namespace quorvex::sheet {
namespace {

using columnar::ColumnWalRecord;

// The same log target as the entry store uses, so one log filter covers both.
constexpr std::string_view kTarget = "quorvex_sheet::columnar_entry_store";

bool is_snapshot(const ColumnWalRecord& record) {
  return std::holds_alternative<ColumnWalRecord::WriteChunkSnapshot>(record.body) ||
         std::holds_alternative<ColumnWalRecord::WriteChunkSnapshotRef>(record.body);
}

// A record whose application to a copy changes nothing and only emits an event.
bool is_event_only(const ColumnWalRecord& record) {
  return std::holds_alternative<ColumnWalRecord::TombstonedRow>(record.body);
}

}  // namespace

uint64_t live_rows(const columnar::ChunkedColumnStore& store) {
  uint64_t rows = 0;
  for (const columnar::Chunk& chunk : store.chunks()) {
    const uint64_t all = chunk.row_count();
    const uint64_t deleted = chunk.tombstones.cardinality();
    // The comparison keeps the unsigned subtraction from wrapping: 10 rows with 3 tombstones add
    // 7, while 2 rows with 3 tombstones add 0.
    rows += all > deleted ? all - deleted : 0;
  }
  return rows;
}

void RestoreBuilder::add(ColumnWalRecord&& record, uint64_t offset) {
  if (ref_failure_) return;  // the restore has failed; the rest of the log only streams by
  if (std::holds_alternative<ColumnWalRecord::WriteChunkSnapshotRef>(record.body)) {
    std::vector<ColumnWalRecord> one;
    one.push_back(std::move(record));
    // The resolver takes a vector, so the one record travels in a vector of its own and is taken
    // back from the front.
    auto resolved = columnar::resolve_baseline_refs(baseline_, std::move(one));
    if (!resolved) {
      ref_failure_ = resolved.error().message();
      return;
    }
    record = std::move(resolved->front());
  }
  const types::SheetId sheet = record.sheet_id();
  // The entry is made even when the schema lookup then fails. It holds the failure for `finish`
  // and stops the lookup from running again for the sheet's later records.
  auto [it, first] = pending_.try_emplace(sheet);
  Pending& p = it->second;
  if (first) {
    auto schema = schema_of_(sheet);
    if (!schema) {
      p.failure = schema.error();
    } else if (!*schema) {
      p.failure = SheetError::sheet_not_found(sheet).message();
    } else {
      p.store.emplace(sheet, std::move(**schema), now_micros_);
    }
  }
  if (!p.store) return;
  // Checked after the pending entry exists, so a sheet whose records are all event-only still
  // appears in the result with an empty store.
  if (events_emitted_ && is_event_only(record)) return;
  // The drops are running totals, so the count from before the call is what shows whether this
  // very record failed to decode.
  const uint64_t undecodable = p.drops.snapshots_undecodable;
  const columnar::ReplayOutcome outcome = columnar::wal::apply_record(*p.store, record, &p.drops);
  if (p.drops.snapshots_undecodable != undecodable) {
    skipped_snapshots_.push_back({sheet, offset});
  }
  if (!is_snapshot(record)) return;
  if (outcome == columnar::ReplayOutcome::Applied) {
    // A snapshot that loads supersedes everything before it, a lost one included.
    p.lost_snapshot.reset();
  } else if (!p.lost_snapshot) {
    // The earliest loss is kept: failures at offsets 100 and 200 leave 100 here, and a snapshot
    // applied at 300 clears it.
    p.lost_snapshot = offset;
  }
}

RestoreResult RestoreBuilder::finish(const std::optional<std::string>& read_failure) {
  RestoreResult result;
  // A read failure outranks a reference failure, so just one of the two is logged and returned.
  if (read_failure) {
    platform::log::error(kTarget, "columnar restore: ColumnDelta WAL replay failed",
                         {{"error", *read_failure}});
    result.failure = *read_failure;
  } else if (ref_failure_) {
    platform::log::error(kTarget, "columnar install: baseline ref resolve failed",
                         {{"error", *ref_failure_}});
    result.failure = *ref_failure_;
  }
  if (result.failure) {
    result.stats.errors = 1;
    pending_.clear();
    return result;
  }
  result.skipped_snapshots = std::move(skipped_snapshots_);
  for (auto& [sheet, p] : pending_) {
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
    // Taken before the store is moved out on the next line.
    out.rows = p.store->position_count();
    out.store = std::move(p.store);
  }
  pending_.clear();
  return result;
}

void RestorePlan::add(const ColumnWalRecord& record, uint64_t offset) {
  if (ref_failure_) return;  // the restore has failed; the rest of the log only streams by
  if (std::holds_alternative<ColumnWalRecord::WriteChunkSnapshotRef>(record.body)) {
    std::vector<ColumnWalRecord> one{record};
    // Resolving here is a check only and its result is dropped. The record is resolved again in
    // `RestoreBuilder::add` when it is read back by offset.
    auto resolved = columnar::resolve_baseline_refs(baseline_, std::move(one));
    if (!resolved) {
      ref_failure_ = resolved.error().message();
      offsets_.clear();
      return;
    }
  }
  offsets_[record.sheet_id()].push_back(offset);
  if (is_event_only(record)) event_records_.push_back(record);
}

void RestorePlan::emit_events(const SchemaLookup& schema_of, int64_t now_micros) {
  // A sheet's copy exists from its first record on when its schema is found; an empty copy of it
  // gives the same events as the copy under construction would.
  std::map<types::SheetId, std::optional<columnar::ChunkedColumnStore>> copies;
  for (const ColumnWalRecord& record : event_records_) {
    const types::SheetId sheet = record.sheet_id();
    auto [it, first] = copies.try_emplace(sheet);
    if (first) {
      if (auto schema = schema_of(sheet); schema && *schema) {
        it->second.emplace(sheet, std::move(**schema), now_micros);
      }
    }
    if (it->second) columnar::wal::apply_record(*it->second, record);
  }
  event_records_.clear();
}

std::optional<std::string> RestorePlan::finish(const std::optional<std::string>& read_failure) {
  std::optional<std::string> failure;
  if (read_failure) {
    platform::log::error(kTarget, "columnar restore: ColumnDelta WAL replay failed",
                         {{"error", *read_failure}});
    failure = *read_failure;
  } else if (ref_failure_) {
    platform::log::error(kTarget, "columnar install: baseline ref resolve failed",
                         {{"error", *ref_failure_}});
    failure = *ref_failure_;
  }
  // After a failure `offsets` gives an empty span for every sheet, so no copy can be built from a
  // log that was not fully read.
  if (failure) offsets_.clear();
  return failure;
}

std::span<const uint64_t> RestorePlan::offsets(const types::SheetId& sheet) const {
  auto it = offsets_.find(sheet);
  if (it == offsets_.end()) return {};
  return it->second;
}

RestoreResult restore_sheet_at(const std::filesystem::path& log_path,
                               std::span<const uint64_t> offsets, const SchemaLookup& schema_of,
                               const columnar::BaselineStore* baseline, int64_t now_micros) {
  // Event-only records are passed over here, so their events appear only if
  // `RestorePlan::emit_events` ran earlier.
  RestoreBuilder builder(schema_of, baseline, now_micros, /*events_emitted=*/true);
  auto replayed = columnar::wal::replay_at(
      log_path, offsets,
      [&](ColumnWalRecord&& record, uint64_t offset) { builder.add(std::move(record), offset); });
  if (!replayed) return builder.finish(replayed.error().message());
  return builder.finish(std::nullopt);
}

RestoreResult restore_from_records(const RecordSource& source, const SchemaLookup& schema_of,
                                   const columnar::BaselineStore* baseline, int64_t now_micros) {
  RestoreBuilder builder(schema_of, baseline, now_micros);
  auto replayed = source(
      [&](ColumnWalRecord&& record, uint64_t offset) { builder.add(std::move(record), offset); });
  if (!replayed) return builder.finish(replayed.error().message());
  return builder.finish(std::nullopt);
}

}  // namespace quorvex::sheet
