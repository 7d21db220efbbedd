// Translation between the sheet model (`Sheet`, `Header`, `Entry`) and the columnar engine
// (`ColumnKind`, `RowMeta`, `ChunkedColumnStore`). Stateless free functions; every result is a
// new value owned by the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "columnar/chunked.hpp"
#include "columnar/error.hpp"
#include "columnar/kind.hpp"
#include "columnar/row_meta.hpp"
#include "columnar/sidecar.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/header.hpp"
#include "sheet/domain/sheet.hpp"
#include "types/date_time.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

using columnar::ChunkedColumnStore;
using columnar::ColumnError;
using columnar::ColumnKind;
using columnar::ColumnSchema;
using columnar::RowMeta;

// The largest decimal scale a column holds (its 128-bit decimals carry 38 digits).
inline constexpr uint32_t kMaxColumnDecimalScale = 38;

// The column kind of a header type: `number` is `Decimal` with scale min(precision, 127),
// `computed` the kind of its result type, text/bool/date their own kinds, everything else
// `Encoded`. Total; a scale above `kMaxColumnDecimalScale` is refused by `schema_for_sheet`.
ColumnKind header_meta_to_column_kind(const HeaderMeta& meta);

// The column schema of a sheet: (header id, kind) for each `row` header, in header order;
// `scalar` headers have no column. Fails (`ColumnError` of kind `Arrow`, naming the header) for
// a `row` number header whose precision is above 38, which no decimal column can hold.
std::expected<ColumnSchema, ColumnError> schema_for_sheet(const Sheet& sheet);

// Ids of the headers with `unique` set whose column kind is not `Encoded`, in header order
// (the evaluation kind is not consulted).
std::vector<types::HeaderId> unique_header_ids(const Sheet& sheet);

// Date-time to microseconds since the epoch, rounded toward the past.
inline int64_t date_time_to_micros(const types::DateTime& t) { return t.unix_micros(); }
// Microseconds to a date-time; none outside the legal range of dates (never the epoch).
std::optional<types::DateTime> micros_to_date_time(int64_t micros);

// The row metadata of an entry.
RowMeta row_meta_of(const Entry& entry);

// A row that exists but cannot be turned back into an entry: a row-metadata time outside the
// legal range of dates (a log record may carry any 64-bit time), or a stored cell that no longer
// decodes (the store reads it back empty, which would silently drop the value).
struct UnreadableRow {
  types::EntryId entry_id;
  std::string reason;  // e.g. "created_at_micros 9223372036854775807 is not a legal timestamp"
};

// The entry as the store holds it: its non-empty cells of the store's own schema, its row
// metadata, ids from `sheet`, no derived key. Absent when the store has no row metadata for
// `entry_id`; `UnreadableRow` when the row cannot be read faithfully (see above).
std::expected<std::optional<Entry>, UnreadableRow> entry_from_columnar(
    const ChunkedColumnStore& store, const Sheet& sheet, const types::EntryId& entry_id);

// A new, empty store for the sheet with that schema and build time: no chunks, every column's
// value index empty and built (hash for `Bool`, ordered for `Decimal`/`Timestamp`/`Text`, none
// for `Encoded`).
ChunkedColumnStore new_chunked_store(const types::SheetId& sheet_id, ColumnSchema schema,
                                     int64_t built_at_micros);

// A store built from entries, with the rows it could not take.
struct ChunkedBuild {
  ChunkedColumnStore store;
  // Entries whose row the store refused (a value that does not fit its column), in input
  // order. A build that skipped rows must not be installed as a faithful copy or snapshotted.
  std::vector<types::EntryId> skipped;
};

// Builds a store of the sheet's schema from `entries` in order: each row appended with its
// `created_at` as append time, its row metadata set, deleted entries marked deleted. A refused
// entry leaves nothing in the store, is logged at warn and listed in `skipped`. No value index
// is built (`ensure_column_built` builds one when it is needed). Fails only when the sheet's
// schema is refused (`schema_for_sheet`).
std::expected<ChunkedBuild, ColumnError> build_chunked_from_entries(const Sheet& sheet,
                                                                    std::span<const Entry> entries,
                                                                    int64_t built_at_micros);
// The same build an entry at a time, for a caller that reads the entries one by one: an empty
// build of the sheet's schema (refused as above), then each entry added in order.
std::expected<ChunkedBuild, ColumnError> start_chunked_build(const Sheet& sheet,
                                                             int64_t built_at_micros);
void add_to_chunked_build(ChunkedBuild& build, const Sheet& sheet, const Entry& entry);

}  // namespace quorvex::sheet
