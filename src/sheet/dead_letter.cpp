/*
 * Turns refused ingest rows into stored records, an id index and change events.
 * `dead_letter_batch` reads the clock and index once, then writes, indexes and announces row by
 * row, and last trims and stores the index. All rows of a call share one timestamp. Failures end
 * in a warning, since the batch call returns nothing to its caller.
 */
#include "sheet/dead_letter.hpp"

#include <unordered_set>
#include <utility>

#include "platform/log.hpp"
#include "sheet/change.hpp"
#include "sheet/ingest.hpp"
#include "sheet/meta/common.hpp"
#include "sheet/meta/entry_codec.hpp"
#include "sheet/service_keys.hpp"

namespace quorvex::sheet {

namespace {

namespace log = platform::log;
using types::EntryId;
using types::SheetId;

void log_failure(std::string_view message, const SheetId& sheet_id, const SheetError& error) {
  log::warn(kServiceLogTarget, message,
            {{"sheet_id", sheet_id.to_string()}, {"error", error.message()}});
}

}  // namespace

std::expected<std::vector<uint8_t>, SheetError> encode_dead_letter(const Entry& entry,
                                                                   std::string_view reason,
                                                                   int64_t at_micros) {
  // The envelope goes into the buffer before the writer adds the map, because the stored value
  // must begin with it.
  std::vector<uint8_t> value;
  meta::append_record_envelope(value);
  meta::CborWriter w(value);
  // The entry count is declared up front, so it must change together with the keys written below.
  w.map(3);
  w.key("entry");
  if (auto ok = meta::cbor_write_entry(w, entry); !ok) {
    return std::unexpected(SheetError::codec(codec_op::kDeadLetter, ok.error().message()));
  }
  w.key("reason");
  w.text(reason);
  w.key("at");
  w.int64(at_micros);
  return value;
}

std::vector<EntryId> trim_dead_letter_index(std::vector<EntryId>& index, size_t limit) {
  if (index.size() <= limit) return {};
  // The early return above keeps this unsigned subtraction from wrapping.
  const auto cut = static_cast<std::ptrdiff_t>(index.size() - limit);
  // With index [a, b, a, c] and limit 2, the cut is 2 and `kept` is {a, c}. Only b is returned,
  // although the first a is dropped too, and the index becomes [a, c].
  std::unordered_set<EntryId> kept(index.begin() + cut, index.end());
  std::unordered_set<EntryId> seen;
  std::vector<EntryId> doomed;
  for (auto it = index.begin(); it != index.begin() + cut; ++it) {
    if (!kept.contains(*it) && seen.insert(*it).second) doomed.push_back(*it);
  }
  // Erasing must wait until the loop is done, since the loop walks this same prefix.
  index.erase(index.begin(), index.begin() + cut);
  return doomed;
}

namespace {

// One record under its key, replacing an earlier one of the same entry.
std::expected<void, SheetError> write_record(const SheetService& service, const SheetId& sheet_id,
                                             const Entry& entry, std::string_view reason,
                                             int64_t at_micros) {
  // Encoding finishes before the store is touched, so an entry that fails to encode leaves its
  // earlier record in place.
  auto value = encode_dead_letter(entry, reason, at_micros);
  if (!value) return std::unexpected(std::move(value).error());
  auto put = service.store().put(dead_letter_key(sheet_id, entry.id), std::move(*value));
  if (!put) return std::unexpected(SheetError::store(std::move(put).error()));
  return {};
}

}  // namespace

void dead_letter_batch(const SheetService& service, const SheetId& sheet_id,
                       std::span<const Entry* const> entries, std::string_view reason,
                       size_t index_limit) {
  if (entries.empty()) return;
  // One instant for the whole call, as the records hold it (whole microseconds).
  const int64_t at_micros = service.clock()->now().unix_micros();
  // Built from the truncated microseconds, so the event carries exactly the time stored in the
  // record.
  const types::DateTime at = types::DateTime::from_unix_micros(at_micros).value();

  // An index that cannot be read is never replaced by one naming only this call's rows: the
  // records it lists would lose their only pointer.
  auto index = service.read_entry_index(dead_letter_index_key(sheet_id));
  // No return here: the loop below must still write and announce the rows.
  if (!index) {
    log_failure("ingest dead-letter index unreadable; left as stored, new records not indexed",
                sheet_id, index.error());
  }

  for (const Entry* entry : entries) {
    if (auto ok = write_record(service, sheet_id, *entry, reason, at_micros); !ok) {
      log_failure("persist ingest dead-letter failed", sheet_id, ok.error());
    }
    // Appending at the back keeps the index oldest first, which trimming from the front relies on.
    // An entry dead-lettered again is listed twice.
    if (index) index->push_back(entry->id);
    service.event_bus().publish(ChangeEvent::IngestDeadLettered{
        entry->workspace_id, sheet_id, entry->id, std::string(reason), at});
  }
  if (!index) return;

  // A failed delete leaves an unindexed record behind, which readers must accept anyway.
  for (const EntryId& id : trim_dead_letter_index(*index, index_limit)) {
    (void)service.store().remove(dead_letter_key(sheet_id, id));
  }
  // The index is written once per call, after trimming, rather than once per row.
  if (auto ok = service.persist_entry_ids(dead_letter_index_key(sheet_id),
                                          codec_op::kDeadLetterIndex, *index);
      !ok) {
    log_failure("persist ingest dead-letter index failed", sheet_id, ok.error());
  }
}

}  // namespace quorvex::sheet
