// The row-major write-back of a sheet from its columnar copy, and the two persist operations
// that store a sheet definition and an id list.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/log.hpp"
#include "sheet/batched_writes.hpp"
#include "sheet/meta/sheet_codec.hpp"
#include "sheet/meta/stored_value.hpp"
#include "sheet/service.hpp"
#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

constexpr std::string_view kLogTarget = "quorvex_sheet::service";

}  // namespace

std::expected<uint64_t, SheetError> SheetService::rebuild_rowmajor_from_columnar(
    types::SheetId sheet_id, WriteBackProgress* progress, CopyAfterWriteBack copy) const {
  WriteBackProgress ignored;
  WriteBackProgress& done = progress ? *progress : ignored;
  done = WriteBackProgress{};
  std::lock_guard lock(state_->write_lock);

  auto sheet = try_get_sheet(sheet_id);
  if (!sheet) return std::unexpected(std::move(sheet).error());
  if (!*sheet) return std::unexpected(SheetError::sheet_not_found(sheet_id));

  // Absent also for a copy that came from a fallback: writing it back would put an empty or
  // partial index over good row-major data.
  std::optional<std::vector<Entry>> entries = state_->columnar->list_all_entries(**sheet);
  if (!entries) {
    return std::unexpected(SheetError::columnar(
        fmt::format("reverse-export could not read sheet {} from columnar", sheet_id)));
  }
  done.entries_total = entries->size();
  if (copy == CopyAfterWriteBack::kDrop) state_->columnar->evict(sheet_id);

  // The records go out as batch records, the index last: a sheet under the bound is rewritten in
  // one step, a larger one batch by batch. Until the index is written, a reader still sees the
  // old list.
  // Each batch is synced while the next one is read and encoded.
  uint64_t bound = kWriteBackBatchBytes;
#ifdef QX_TEST_HOOKS
  if (write_back_batch_bytes_for_test != 0) bound = write_back_batch_bytes_for_test;
#endif
  BatchedWrites writes(state_->store, bound, BatchedWrites::Mode::kOverlapped);
  auto stopped = [&](SheetError error) {
    // A batch still being written came first: its failure is the one to report.
    if (auto before = writes.settle(); !before) {
      error = SheetError::store(std::move(before).error());
    }
    done.entries_written = std::min<uint64_t>(writes.puts_written(), done.entries_total);
    return std::unexpected(std::move(error));
  };
  std::vector<types::EntryId> ids;
  ids.reserve(entries->size());
  for (Entry& entry : *entries) {
    // The columnar copy keeps no derived key; the row-major record of the same row does.
    if (!entry.derived_key) {
      auto existing = try_get_entry(sheet_id, entry.id);
      if (existing) {
        if (*existing) entry.derived_key = std::move((*existing)->derived_key);
      } else if (existing.error().kind() == SheetError::Kind::Store) {
        return stopped(std::move(existing).error());
      } else {
        // An unreadable record holds no key anyone could read; the rewrite replaces it.
        platform::log::warn(kLogTarget, "replacing an unreadable row-major entry record",
                            {{"sheet_id", sheet_id.to_string()},
                             {"entry_id", entry.id.to_string()},
                             {"error", existing.error().message()}});
      }
    }
    auto value = meta::encode_stored_entry(entry);
    const types::EntryId id = entry.id;
    entry = Entry{};  // its record holds it now: the row's cells go as the records grow
    if (!value) {
      return stopped(SheetError::codec(codec_op::kEntryReverseExport, value.error().message()));
    }
    if (auto put = writes.put(entry_key(sheet_id, id), std::move(*value)); !put) {
      return stopped(SheetError::store(std::move(put).error()));
    }
    ids.push_back(id);
  }

  if (auto put = writes.put(entry_index_key(sheet_id), meta::encode_stored_entry_ids(ids)); !put) {
    return stopped(SheetError::store(std::move(put).error()));
  }
  if (auto finished = writes.finish(); !finished) {
    return stopped(SheetError::store(std::move(finished).error()));
  }
  done.entries_written = done.entries_total;
  done.index_written = true;
  return static_cast<uint64_t>(ids.size());
}

std::expected<void, SheetError> SheetService::persist_sheet(store::StoreKey key,
                                                            const Sheet& sheet) const {
  auto value = meta::cbor_write_sheet(sheet);
  if (!value)
    return std::unexpected(SheetError::codec(codec_op::kSheetWiden, value.error().message()));
  if (auto put = state_->store.put(std::move(key), std::move(*value)); !put) {
    return std::unexpected(SheetError::store(std::move(put).error()));
  }
  return {};
}

std::expected<void, SheetError> SheetService::persist_entry_ids(
    store::StoreKey key, std::string_view /*operation*/,
    std::span<const types::EntryId> ids) const {
  // An id list always encodes, so the operation label never reaches an error here.
  if (auto put = state_->store.put(std::move(key), meta::encode_stored_entry_ids(ids)); !put) {
    return std::unexpected(SheetError::store(std::move(put).error()));
  }
  return {};
}

}  // namespace quorvex::sheet
