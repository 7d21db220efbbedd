#include "sheet/dead_letter.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/log.hpp"
#include "sheet/meta/common.hpp"
#include "sheet/meta/entry_codec.hpp"
#include "sheet/meta/stored_value.hpp"
#include "types/id_codec.hpp"

namespace quorvex::sheet {

namespace {

namespace log = platform::log;
using types::EntryId;
using types::SheetId;

constexpr std::string_view kTarget = "quorvex_sheet::service";
constexpr std::string_view kRecordOperation = "ingest.dead_letter";

void log_failure(std::string_view message, const SheetId& sheet_id, const SheetError& error) {
  log::warn(kTarget, message, {{"sheet_id", sheet_id.to_string()}, {"error", error.message()}});
}

// The stored index: nothing when absent; an error when it cannot be read or decoded.
std::expected<std::vector<EntryId>, SheetError> read_index(store::MemoryStore& store,
                                                           const store::StoreKey& key) {
  auto stored = store.get(key);
  if (!stored) return std::unexpected(SheetError::store(std::move(stored).error()));
  if (!*stored) return std::vector<EntryId>{};
  auto ids = meta::decode_stored_entry_ids(**stored);
  if (!ids) return std::unexpected(SheetError::codec("index.decode", ids.error().message()));
  return std::move(*ids);
}

std::expected<void, SheetError> write_index(store::MemoryStore& store, store::StoreKey key,
                                            std::span<const EntryId> ids) {
  std::vector<uint8_t> value;
  meta::append_record_envelope(value);
  meta::CborWriter w(value);
  types::cbor_write_id_list(w, ids);
  auto put = store.put(std::move(key), std::move(value));
  if (!put) return std::unexpected(SheetError::store(std::move(put).error()));
  return {};
}

}  // namespace

store::StoreKey dead_letter_key(const SheetId& sheet_id, const EntryId& entry_id) {
  return store::StoreKey::sheet(sheet_id, std::string(kDeadLetterNamespace), entry_id.to_string());
}

store::StoreKey dead_letter_index_key(const SheetId& sheet_id) {
  return store::StoreKey::sheet(sheet_id, std::string(kDeadLetterIndexNamespace), "all");
}

std::expected<std::vector<uint8_t>, SheetError> encode_dead_letter(const Entry& entry,
                                                                  std::string_view reason,
                                                                  int64_t at_micros) {
  std::vector<uint8_t> value;
  meta::append_record_envelope(value);
  meta::CborWriter w(value);
  w.map(3);
  w.key("entry");
  if (auto ok = meta::cbor_write_entry(w, entry); !ok) {
    return std::unexpected(SheetError::codec(kRecordOperation, ok.error().message()));
  }
  w.key("reason");
  w.text(reason);
  w.key("at");
  w.int64(at_micros);
  return value;
}

std::vector<EntryId> trim_dead_letter_index(std::vector<EntryId>& index, size_t limit) {
  if (index.size() <= limit) return {};
  const size_t cut = index.size() - limit;
  std::unordered_set<EntryId> kept(index.begin() + static_cast<std::ptrdiff_t>(cut), index.end());
  std::unordered_set<EntryId> seen;
  std::vector<EntryId> doomed;
  for (size_t i = 0; i < cut; ++i) {
    if (!kept.contains(index[i]) && seen.insert(index[i]).second) doomed.push_back(index[i]);
  }
  index.erase(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(cut));
  return doomed;
}

void dead_letter_batch(const DeadLetterTarget& target, const SheetId& sheet_id,
                       std::span<const Entry* const> entries, std::string_view reason) {
  if (entries.empty()) return;
  // One instant for the whole call, as the records hold it (whole microseconds).
  const int64_t at_micros = target.clock.now().unix_micros();
  const types::DateTime at = types::DateTime::from_unix_micros(at_micros).value();

  // An index that cannot be read is never replaced by one naming only this call's rows: the
  // records it lists would lose their only pointer.
  auto index = read_index(target.store, dead_letter_index_key(sheet_id));
  if (!index) {
    log_failure("ingest dead-letter index unreadable; left as stored, new records not indexed",
                sheet_id, index.error());
  }

  for (const Entry* entry : entries) {
    auto written = encode_dead_letter(*entry, reason, at_micros).and_then(
        [&](std::vector<uint8_t> value) -> std::expected<void, SheetError> {
          auto put = target.store.put(dead_letter_key(sheet_id, entry->id), std::move(value));
          if (!put) return std::unexpected(SheetError::store(std::move(put).error()));
          return {};
        });
    if (!written) log_failure("persist ingest dead-letter failed", sheet_id, written.error());
    if (index) index->push_back(entry->id);
    target.bus.publish(ChangeEvent::IngestDeadLettered{entry->workspace_id, sheet_id, entry->id,
                                                       std::string(reason), at});
  }
  if (!index) return;

  // A failed delete leaves an unindexed record behind, which readers must accept anyway.
  for (const EntryId& id : trim_dead_letter_index(*index)) {
    (void)target.store.remove(dead_letter_key(sheet_id, id));
  }
  if (auto ok = write_index(target.store, dead_letter_index_key(sheet_id), *index); !ok) {
    log_failure("persist ingest dead-letter index failed", sheet_id, ok.error());
  }
}

}  // namespace quorvex::sheet
