// Stored CBOR form of a row (`Entry`: a map of all 11 fields, absent values as null) and of the
// index lists that the sheet service keeps (arrays of entry or sheet id texts).
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "sheet/domain/entry.hpp"
#include "sheet/meta/common.hpp"
#include "store/error.hpp"

namespace quorvex::sheet::meta {

// Appends the entry's map to `w`, whose buffer already holds the record envelope. Refuses, with
// the codec's encode error and nothing useful left in the buffer, an entry that would not read
// back: a json cell nested deeper than the JSON reader takes, or a derived key that is not UTF-8.
std::expected<void, store::CodecError> cbor_write_entry(CborWriter& w, const Entry& entry);

// One entry map (tags skipped; anything but a map "invalid type: {}, expected map").
CborResult<Entry> cbor_read_entry(CborReader& r);
// An entry from a stored record's CBOR item (the bytes after the envelope), read strictly.
CborResult<Entry> read_entry_item(std::span<const uint8_t> item);

// An index list: an array of id texts (room for at most 65,536 reserved ahead), or an empty byte
// string; an id of another kind fails with the id parser's message.
CborResult<std::vector<types::EntryId>> cbor_read_entry_ids(CborReader& r);
CborResult<std::vector<types::SheetId>> cbor_read_sheet_ids(CborReader& r);
CborResult<std::vector<types::EntryId>> read_entry_ids_item(std::span<const uint8_t> item);
CborResult<std::vector<types::SheetId>> read_sheet_ids_item(std::span<const uint8_t> item);

}  // namespace quorvex::sheet::meta
