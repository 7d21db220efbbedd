// Dead-letter records of the ingest path: rows that an ingest pass could not apply are kept, per
// sheet, as one stored record each (the row's entry, the reason and the time) and listed in the
// sheet's dead-letter index, which keeps the newest `kDeadLetterIndexLimit` ids. Nothing here
// reads the records back; the index is read only to append to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "sheet/domain/entry.hpp"
#include "sheet/error.hpp"
#include "sheet/service.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

// How many ids the index keeps: the newest ones.
inline constexpr size_t kDeadLetterIndexLimit = 10'000;

// The reasons the ingest pass gives besides "durable apply failed: {}".
inline constexpr std::string_view kReasonSheetNotFound = "sheet not found at async apply";
inline constexpr std::string_view kReasonSheetSoftDeleted = "sheet soft-deleted before async apply";
inline constexpr std::string_view kReasonSheetVanished = "sheet vanished during async widen";

// The stored record: the envelope F1 D0 01 and a map {"entry": the entry's map, "reason": text,
// "at": microseconds since the epoch}. Fails with `Codec` ("ingest.dead_letter") for an entry
// that would not read back.
std::expected<std::vector<uint8_t>, SheetError> encode_dead_letter(const Entry& entry,
                                                                   std::string_view reason,
                                                                   int64_t at_micros);

// Drops the oldest ids of `index` until at most `limit` remain. Returns the dropped ids whose
// record is to be deleted, each once, oldest first: an id that still occurs in what remains
// names the same (newer) record, which is kept.
std::vector<types::EntryId> trim_dead_letter_index(std::vector<types::EntryId>& index,
                                                   size_t limit = kDeadLetterIndexLimit);

// Keeps every entry as a dead-letter record of `sheet_id` with `reason` and one time read from
// the service clock, appends the ids to the sheet's index (trimmed to the limit, trimmed-out
// records deleted) and publishes an `IngestDeadLettered` per row, in row order. Reports nothing:
// a record or index that fails to be written is logged and the other rows still go on. An
// index that cannot be read or decoded is logged and left as it is stored: the records are
// still written and announced, but no id is added and nothing is trimmed. An empty list does
// nothing at all. Called on the ingest worker thread only: the index update has no lock.
// `index_limit` is the index's size bound; only tests pass another than the default.
void dead_letter_batch(const SheetService& service, const types::SheetId& sheet_id,
                       std::span<const Entry* const> entries, std::string_view reason,
                       size_t index_limit = kDeadLetterIndexLimit);

// `dead_letter_batch` over rows that carry an `entry` member (queued or prepared rows).
template <class Row>
void dead_letter_pending_rows(const SheetService& service, const types::SheetId& sheet_id,
                              std::span<const Row> rows, std::string_view reason) {
  if (rows.empty()) return;
  std::vector<const Entry*> entries;
  entries.reserve(rows.size());
  for (const auto& row : rows) entries.push_back(&row.entry);
  dead_letter_batch(service, sheet_id, entries, reason);
}

}  // namespace quorvex::sheet
