// Cell values (`CellValue`, `FormulaError`, `RefKind`) in their stored forms: canonical CBOR,
// read back by the shared reading rules, and the older compact-binary form. Every stored record
// that holds cells (column-log cell lists, entry value maps, defaults, filters) goes through here.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cbor/read.hpp"
#include "platform/cbor/reader.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/compact.hpp"
#include "platform/record_walk.hpp"
#include "types/formula_error.hpp"
#include "types/id.hpp"
#include "types/id_codec.hpp"
#include "types/value.hpp"

namespace quorvex::types {

// One column's value in a record's ordered cell list; order and repeats are kept.
using CellPair = std::pair<HeaderId, CellValue>;
using CellList = std::vector<CellPair>;
// A row's cells keyed by column, in ascending id order.
using CellMap = std::map<HeaderId, CellValue>;

template <class T>
using CborResult = platform::cbor::CborResult<T>;

// ---- typed ids, as every stored record holds them: the text form ----

// The id's text in the compact-binary form.
template <class Id>
void write_compact_id(platform::compact::Writer& w, const Id& id) {
  thread_local std::string text;
  text.clear();
  id.append_to(text);
  w.put_str(text);
}

// A compact-binary text parsed with the id's text form; a parse failure is a message error.
template <class Id>
platform::compact::Result<Id> read_compact_id(platform::compact::Reader& r) {
  auto text = r.read_str();
  if (!text) return std::unexpected(text.error());
  auto id = Id::from_str(*text);
  if (!id) return std::unexpected(platform::compact::CompactError::custom(id.error().message()));
  return *id;
}

// ---- CBOR writers: append one item to the writer's buffer; they never fail (the JSON writer
// renders every value) ----

void cbor_write_cell_value(platform::cbor::CborWriter& w, const CellValue& value);
void cbor_write_formula_error(platform::cbor::CborWriter& w, const FormulaError& error);
void cbor_write_ref_kind(platform::cbor::CborWriter& w, RefKind kind);
// The key `name` ("cells", "changes") and the list as an array of [header id, value] pairs,
// inside a map the caller opened.
void cbor_write_cells_field(platform::cbor::CborWriter& w, std::string_view name,
                            std::span<const CellPair> cells);
// A map from header id text to value, in the map's order.
void cbor_write_cell_values(platform::cbor::CborWriter& w, const CellMap& cells);

// An exact decimal as its plain text ("-0.50": sign, integer digits, exactly `scale` fraction
// digits); never a CBOR number.
void cbor_write_decimal(platform::cbor::CborWriter& w, const Decimal& value);
// A date-time as the integer count of microseconds since the epoch (finer digits dropped).
void cbor_write_date_time(platform::cbor::CborWriter& w, const DateTime& value);

// ---- CBOR readers: one item at the reader's position ----

// A text of definite length of at most 4096 bytes in plain or exponent notation, keeping the
// scale it gives; a number item fails with "expected str".
CborResult<Decimal> cbor_read_decimal(platform::cbor::CborReader& r);
// A signed 64-bit integer of microseconds, split by floor division; a date outside the stored
// range fails with "value is not a legal timestamp: {}".
CborResult<DateTime> cbor_read_date_time(platform::cbor::CborReader& r);

CborResult<CellValue> cbor_read_cell_value(platform::cbor::CborReader& r);
CborResult<FormulaError> cbor_read_formula_error(platform::cbor::CborReader& r);
CborResult<RefKind> cbor_read_ref_kind(platform::cbor::CborReader& r);
// "header", "sheet", "entry", "index" byte for byte; else the unknown-variant error.
CborResult<RefKind> ref_kind_from_name(std::string_view name);
// One [header id, value] pair.
CborResult<CellPair> cbor_read_cell_pair(platform::cbor::CborReader& r);
// A list of entry ids: an array of id texts (an empty byte string is an empty list).
CborResult<std::vector<EntryId>> cbor_read_id_list(platform::cbor::CborReader& r);
// A cell list: an array of pairs (room for at most 16384 reserved ahead).
CborResult<CellList> cbor_read_cells(platform::cbor::CborReader& r);
// A map from header id text to value; a repeated id replaces the earlier value.
CborResult<CellMap> cbor_read_cell_values(platform::cbor::CborReader& r);

// ---- compact-binary form ----

// The cell's compact-binary bytes. The result type leaves room for a JSON writer that refuses a
// value (a message error with its message); the current one never does.
platform::compact::Result<std::vector<uint8_t>> write_compact_cell(const CellValue& value);
// Appends the cell's compact-binary bytes.
platform::compact::Result<void> write_compact_cell_into(platform::compact::Writer& w,
                                                        const CellValue& value);
// Reads exactly one cell and leaves the reader after it.
platform::compact::Result<CellValue> read_compact_cell(platform::compact::Reader& r);
// Checks one cell as `read_compact_cell` reads it, with the same first error, keeping nothing:
// each id of a list is charged to `meter` before it is read, and a JSON text by its bytes, checked
// without building its tree. Once the meter refuses a charge it stops with an error of its own.
platform::compact::Result<void> check_compact_cell(platform::compact::Reader& r,
                                                   platform::frame::CheckMeter& meter);
// For a select, multi-select, reference, attachment or user cell: appends to `w` the bytes that
// reading the cell and writing it again would give (an id already in its own text form is copied
// as it stands), leaves the reader after it and returns true; a failure is the one
// `read_compact_cell` gives. Any other cell (or an unreadable kind): false, nothing read or
// written, for the caller to take the general way.
platform::compact::Result<bool> recode_compact_id_cell(platform::compact::Reader& r,
                                                       platform::compact::Writer& w);
platform::compact::Result<FormulaError> read_compact_formula_error(platform::compact::Reader& r);
platform::compact::Result<std::vector<EntryId>> read_compact_entry_ids(
    platform::compact::Reader& r);

}  // namespace quorvex::types
