// Readers of the older compact-binary form of sheets, headers, rows, id lists, column types,
// cell values and derived-sheet definitions: positional fields, variant indexes, option tags.
// Values in this form are still read and never written. Every reader consumes exactly one value
// from the reader it is given and stops; after an error the reader is of no further use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/compact.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"

namespace quorvex::sheet::meta {

using LegacyReader = platform::compact::Reader;
using platform::compact::CompactError;
template <class T>
using LegacyResult = platform::compact::Result<T>;

// How deeply computed column types and not / all_of / any_of filters may nest before a read is
// refused: the depth budget of the CBOR form, so hostile input never exhausts the stack.
inline constexpr size_t kLegacyNestingLimit = 256;
// The room a list may reserve ahead of its elements, whatever count it states.
inline constexpr size_t kLegacyReserveBytes = size_t{1} << 20;

// ---- column types, cell values ----
LegacyResult<HeaderMeta> legacy_read_header_meta(LegacyReader& r);
LegacyResult<std::vector<SelectOption>> legacy_read_select_options(LegacyReader& r);
LegacyResult<CellValue> legacy_read_cell_value(LegacyReader& r);
// A map of header id to cell value (a key given twice keeps the last value).
LegacyResult<types::CellMap> legacy_read_cell_values(LegacyReader& r);

// ---- id lists ----
LegacyResult<std::vector<HeaderId>> legacy_read_header_ids(LegacyReader& r);
LegacyResult<std::vector<types::EntryId>> legacy_read_entry_ids(LegacyReader& r);
LegacyResult<std::vector<SheetId>> legacy_read_sheet_ids(LegacyReader& r);
// A stored index list (the whole stored value; bytes after the list are ignored).
LegacyResult<std::vector<types::EntryId>> legacy_read_entry_ids(std::span<const uint8_t> stored);
LegacyResult<std::vector<SheetId>> legacy_read_sheet_ids(std::span<const uint8_t> stored);

// ---- derived-sheet definitions and ordered-column elements ----
LegacyResult<SheetKind> legacy_read_sheet_kind(LegacyReader& r);
LegacyResult<SelectFilter> legacy_read_select_filter(LegacyReader& r);
LegacyResult<std::vector<SortKey>> legacy_read_sort_keys(LegacyReader& r);
LegacyResult<WindowFn> legacy_read_window_fn(LegacyReader& r);

// ---- sheets ----
LegacyResult<std::map<HeaderId, AggregateStamp>> legacy_read_aggregate_stamps(LegacyReader& r);
// A stored sheet with its headers (the whole stored value; bytes after its last field are
// ignored).
LegacyResult<Sheet> legacy_read_sheet(std::span<const uint8_t> stored);

// ---- rows ----
// A stored row (the whole stored value; bytes after its last field are ignored).
LegacyResult<Entry> legacy_read_entry(std::span<const uint8_t> stored);

}  // namespace quorvex::sheet::meta
