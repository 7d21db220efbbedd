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
#include "types/formula_error.hpp"
#include "types/id.hpp"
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

// Appends the id's text item.
template <class Id>
void cbor_write_id(platform::cbor::CborWriter& w, const Id& id) {
  // Ids are formatted into a reused buffer, then written as one text item.
  thread_local std::string text;
  text.clear();
  id.append_to(text);
  w.text(text);
}

// A typed id: a text (tags skipped, any length) parsed with the id's text form; a text that does
// not parse is a semantic error carrying the id error's message.
template <class Id>
CborResult<Id> cbor_read_id(platform::cbor::CborReader& r) {
  std::string storage;
  auto text = platform::cbor::read_text_ref(r, storage);
  if (!text) return std::unexpected(text.error());
  auto id = Id::from_str(*text);
  if (!id) return std::unexpected(platform::cbor::CborReadError::semantic(id.error().message()));
  return *id;
}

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

// ---- CBOR readers: one item at the reader's position ----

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
platform::compact::Result<FormulaError> read_compact_formula_error(platform::compact::Reader& r);
platform::compact::Result<std::vector<EntryId>> read_compact_entry_ids(
    platform::compact::Reader& r);

}  // namespace quorvex::types
