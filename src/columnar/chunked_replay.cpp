/*
 * Applies log records to a column store, one by one or as a whole log. `apply_record` passes over
 * records of other sheets and lets `std::visit` pick the `Apply` overload for the body. An
 * overload runs the store operation first and writes row metadata after it succeeds, since the
 * store's own operations leave metadata alone. `rebuild_store` starts from an empty store and
 * feeds it the records in log order, which matters because an update, delete or restore takes
 * effect only on a row that is already there.
 */
#include "columnar/chunked_replay.hpp"

#include "platform/log.hpp"

namespace quorvex::columnar::wal {

namespace {

using R = ColumnWalRecord;
constexpr std::string_view kTarget = "quorvex_columnar::wal";

struct Apply {
  ChunkedColumnStore& store;
  ReplayDrops* drops;

  // The member pointer names the counter to raise, so one helper serves all the drop reasons;
  // without `drops` it does nothing.
  void count(uint64_t ReplayDrops::*field) const {
    if (drops != nullptr) drops->*field += 1;
  }

  ReplayOutcome operator()(const R::AppendRow& r) const {
    types::CellMap cells;
    // A header listed twice keeps its last value, the same rule `update_cells` follows.
    for (const auto& [header, value] : r.cells) cells.insert_or_assign(header, value);
    if (!store.append_row(r.entry_id, cells, r.created_at_micros)) {
      count(&ReplayDrops::appends_refused);
      return ReplayOutcome::Skipped;
    }
    store.set_row_meta(r.entry_id, RowMeta{r.created_at_micros, r.created_by, r.created_at_micros,
                                           r.created_by, 1, std::nullopt});
    return ReplayOutcome::Applied;
  }
  ReplayOutcome operator()(const R::UpdateCells& r) const {
    // `update_cells` answers `ColumnNotFound` for an unknown entry as well as an unknown header.
    // Testing the row first keeps a missing row out of `updates_refused`.
    if (!store.row_of(r.entry_id)) return ReplayOutcome::Skipped;
    if (!store.update_cells(r.entry_id, r.changes)) {
      count(&ReplayDrops::updates_refused);
      return ReplayOutcome::Skipped;
    }
    // A row that has no metadata yet takes the update's time and user as its creation.
    RowMeta meta;
    if (auto m = store.row_meta(r.entry_id)) {
      meta = *m;
    } else {
      meta.created_at_micros = r.updated_at_micros;
      meta.created_by = r.updated_by;
    }
    meta.updated_at_micros = r.updated_at_micros;
    meta.updated_by = r.updated_by;
    // The revision comes from the record, whereas delete and restore carry none and add one to the
    // stored value.
    meta.revision = r.new_revision;
    store.set_row_meta(r.entry_id, std::move(meta));
    return ReplayOutcome::Applied;
  }
  ReplayOutcome operator()(const R::SoftDelete& r) const {
    // A repeated delete stops here, so revision 3 becomes 4 once and stays 4.
    if (!store.soft_delete(r.entry_id)) return ReplayOutcome::Skipped;
    if (auto m = store.row_meta(r.entry_id)) {
      m->updated_at_micros = r.at_micros;
      m->deleted_at_micros = r.at_micros;
      m->revision += 1;
      store.set_row_meta(r.entry_id, std::move(*m));
    }
    return ReplayOutcome::Applied;
  }
  ReplayOutcome operator()(const R::Restore& r) const {
    if (!store.restore(r.entry_id)) return ReplayOutcome::Skipped;
    if (auto m = store.row_meta(r.entry_id)) {
      m->updated_at_micros = r.at_micros;
      m->deleted_at_micros.reset();
      m->revision += 1;
      store.set_row_meta(r.entry_id, std::move(*m));
    }
    return ReplayOutcome::Applied;
  }
  ReplayOutcome operator()(const R::SchemaChange&) const { return ReplayOutcome::Ignored; }
  ReplayOutcome operator()(const R::CompactedChunks&) const { return ReplayOutcome::Ignored; }
  ReplayOutcome operator()(const R::WriteChunkSnapshot& r) const {
    // The blob is loaded into a separate store, so one that fails to load leaves the current rows
    // untouched.
    auto loaded = ChunkedColumnStore::from_arrow_bytes(r.sheet_id, r.arrow_ipc_bytes);
    if (!loaded) {
      count(&ReplayDrops::snapshots_undecodable);
      return ReplayOutcome::Skipped;
    }
    store = std::move(*loaded);
    return ReplayOutcome::Applied;
  }
  ReplayOutcome operator()(const R::WriteChunkSnapshotRef& r) const {
    platform::log::error(
        kTarget,
        "WriteChunkSnapshotRef reached rebuild_store unresolved — resolve refs via "
        "BaselineStore before replay (ADR 0041); skipping",
        {{"sheet_id", r.sheet_id.to_string()}, {"gen", std::to_string(r.gen)}});
    return ReplayOutcome::Refused;
  }
  ReplayOutcome operator()(const R::TombstonedRow& r) const {
    platform::log::error(
        kTarget,
        "TombstonedRow reached rebuild_store — belongs only in the recycle-bin "
        "sidecar (ADR 0043); skipping",
        {{"sheet_id", r.sheet_id.to_string()}, {"entry_id", r.entry_id.to_string()}});
    return ReplayOutcome::Refused;
  }
};

}  // namespace

ReplayOutcome apply_record(ChunkedColumnStore& store, const ColumnWalRecord& record,
                           ReplayDrops* drops) {
  // The snapshot overload loads under the record's sheet id, so this check also keeps the store's
  // identity unchanged.
  if (record.sheet_id() != store.sheet_id()) return ReplayOutcome::Ignored;
  return std::visit(Apply{store, drops}, record.body);
}

ChunkedColumnStore rebuild_store(const types::SheetId& sheet_id, const ColumnSchema& schema,
                                 std::span<const ColumnWalRecord> records, int64_t built_at_micros,
                                 RebuildReport* report) {
  ChunkedColumnStore store(sheet_id, schema, built_at_micros);
  for (const ColumnWalRecord& record : records) {
    const ReplayOutcome outcome = apply_record(store, record);
    if (report == nullptr) continue;
    if (const auto* append = std::get_if<R::AppendRow>(&record.body);
        append != nullptr && outcome == ReplayOutcome::Skipped) {
      report->skipped_rows.push_back(append->entry_id);
    } else if (std::holds_alternative<R::WriteChunkSnapshot>(record.body)) {
      // Two refused appends, a snapshot that loads and one more refused append leave just the last
      // row listed.
      if (outcome == ReplayOutcome::Applied) {
        *report = RebuildReport{};
      } else if (outcome == ReplayOutcome::Skipped) {
        report->refused_snapshots += 1;
      }
    }
  }
  return store;
}

}  // namespace quorvex::columnar::wal
