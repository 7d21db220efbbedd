// Stored form of a table's definition (`Sheet`): the record envelope and a CBOR map of all 19
// fields in declaration order, absent values as null; headers, aggregates, stamps and the kind
// nested inside.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "sheet/domain/sheet.hpp"
#include "sheet/meta/common.hpp"
#include "store/error.hpp"

namespace quorvex::sheet::meta {

// The whole stored value (envelope included), or the codec's encode error for a sheet that
// would not read back (nested deeper than a reader's budget, a text that is not UTF-8): such a
// sheet is never stored. The sheet service adds its operation label.
std::expected<std::vector<uint8_t>, store::CodecError> cbor_write_sheet(const Sheet& sheet);

// One sheet map (tags skipped; anything but a map "invalid type: {}, expected map").
CborResult<Sheet> cbor_read_sheet(CborReader& r);
// A sheet from a stored record's CBOR item (the bytes after the envelope), read strictly.
CborResult<Sheet> read_sheet_item(std::span<const uint8_t> item);

}  // namespace quorvex::sheet::meta
