// The record reads of the sheet service: one sheet, one entry, an id list, a workspace's sheets
// and a sheet's row-major entries, each decoded by the one stored-value rule.
#include <algorithm>
#include <deque>
#include <future>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.hpp"
#include "sheet/meta/stored_value.hpp"
#include "sheet/service.hpp"
#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

constexpr std::string_view kLogTarget = "quorvex_sheet::service";

// A sheet's entries are read in batches of this many, at most this many batches ahead of their
// consumer; a sheet of one batch or less is read on the calling thread.
constexpr size_t kEntryReadBatch = 1024;
constexpr size_t kEntryReadsAhead = 3;

// Reads `key` and decodes its value with `decode`: nothing when absent, `Store` when the store
// fails, `Codec` {operation, the codec error's message} when the value cannot be decoded.
template <class T, class Decode>
std::expected<std::optional<T>, SheetError> read_record(const store::MemoryStore& store,
                                                        const store::StoreKey& key,
                                                        std::string_view operation,
                                                        Decode&& decode) {
  auto stored = store.get(key);
  if (!stored) return std::unexpected(SheetError::store(std::move(stored).error()));
  if (!*stored) return std::optional<T>();
  auto value = decode(std::span<const uint8_t>(**stored));
  if (!value) return std::unexpected(SheetError::codec(operation, value.error().message()));
  return std::optional<T>(std::move(*value));
}

}  // namespace

std::expected<std::optional<Sheet>, SheetError> read_sheet_record(const store::MemoryStore& store,
                                                                  types::SheetId sheet_id) {
  return read_record<Sheet>(store, sheet_key(sheet_id), codec_op::kSheetDecode,
                            meta::decode_stored_sheet);
}

std::expected<std::optional<Sheet>, SheetError> SheetService::try_get_sheet(
    types::SheetId sheet_id) const {
  return read_sheet_record(state_->store, sheet_id);
}

std::expected<std::optional<Entry>, SheetError> SheetService::try_get_entry(
    types::SheetId sheet_id, types::EntryId entry_id) const {
  return read_record<Entry>(state_->store, entry_key(sheet_id, entry_id), codec_op::kEntryDecode,
                            meta::decode_stored_entry);
}

std::expected<std::vector<types::EntryId>, SheetError> SheetService::read_entry_index(
    const store::StoreKey& key) const {
  auto ids = read_record<std::vector<types::EntryId>>(state_->store, key, codec_op::kIndexDecode,
                                                      meta::decode_stored_entry_ids);
  if (!ids) return std::unexpected(std::move(ids).error());
  if (!*ids) return std::vector<types::EntryId>();
  return std::move(**ids);
}

std::expected<std::vector<Sheet>, SheetError> SheetService::list_sheets_in_workspace(
    types::WorkspaceId workspace_id) const {
  auto ids = read_record<std::vector<types::SheetId>>(
      state_->store, sheet_workspace_index_key(workspace_id), codec_op::kIndexDecode,
      meta::decode_stored_sheet_ids);
  if (!ids) return std::unexpected(std::move(ids).error());
  std::vector<Sheet> sheets;
  if (!*ids) return sheets;
  sheets.reserve((*ids)->size());
  for (const auto& sheet_id : **ids) {
    auto sheet = try_get_sheet(sheet_id);
    if (!sheet) {
      platform::log::error(kLogTarget, "skipping unreadable sheet while listing workspace sheets",
                           {{"sheet_id", sheet_id.to_string()},
                            {"workspace_id", workspace_id.to_string()},
                            {"error", sheet.error().debug()}});
      continue;
    }
    if (*sheet) sheets.push_back(std::move(**sheet));
  }
  return sheets;
}

std::expected<std::vector<Entry>, SheetError> SheetService::list_all_entries_rowmajor_raw(
    types::SheetId sheet_id) const {
  std::vector<Entry> entries;
  auto each = each_entry_rowmajor_raw(sheet_id,
                                      [&](Entry&& entry) { entries.push_back(std::move(entry)); });
  if (!each) return std::unexpected(std::move(each).error());
  return entries;
}

std::expected<void, SheetError> SheetService::each_entry_rowmajor_raw(
    types::SheetId sheet_id, const std::function<void(Entry&&)>& fn) const {
  auto ids = read_entry_index(entry_index_key(sheet_id));
  if (!ids) return std::unexpected(std::move(ids).error());
  if (ids->size() <= kEntryReadBatch) {
    for (const auto& entry_id : *ids) {
      auto entry = try_get_entry(sheet_id, entry_id);
      if (!entry) return std::unexpected(std::move(entry).error());
      if (*entry) fn(std::move(**entry));
    }
    return {};
  }
  // Reading and decoding a record costs about what `fn` does with it: batches of entries are
  // read on threads of their own, a few batches ahead, while `fn` takes the earlier ones in
  // index order on this thread. A batch stops at its first failure; `fn` gets every entry before
  // it, as a read one at a time would hand over.
  using Read = std::expected<std::optional<Entry>, SheetError>;
  const std::span<const types::EntryId> all(*ids);
  auto read_batch = [this, sheet_id, all](size_t from) {
    const auto batch = all.subspan(from, std::min(kEntryReadBatch, all.size() - from));
    std::vector<Read> reads;
    reads.reserve(batch.size());
    for (const auto& entry_id : batch) {
      reads.push_back(try_get_entry(sheet_id, entry_id));
      if (!reads.back()) break;
    }
    return reads;
  };
  std::deque<std::future<std::vector<Read>>> ahead;
  size_t next = 0;
  auto read_ahead = [&] {
    while (ahead.size() < kEntryReadsAhead && next < all.size()) {
      ahead.push_back(std::async(std::launch::async, read_batch, next));
      next += kEntryReadBatch;
    }
  };
  read_ahead();
  while (!ahead.empty()) {
    std::vector<Read> reads = ahead.front().get();
    ahead.pop_front();
    read_ahead();
    for (Read& entry : reads) {
      if (!entry) return std::unexpected(std::move(entry).error());
      if (*entry) fn(std::move(**entry));
    }
  }
  return {};
}

}  // namespace quorvex::sheet
