// Small stores for the chunked-store, snapshot and replay tests: ids from numbers, a schema with
// one column of every kind, and a check that every built index holds exactly the keys of the live
// rows' stored cells.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "columnar/chunked.hpp"
#include "formula_index/index_key.hpp"

namespace quorvex::columnar::test {

using platform::Decimal;
using types::CellValue;
using types::EntryId;
using types::HeaderId;
using types::SheetId;
using types::Ulid;

inline EntryId ent(uint64_t n) { return EntryId(Ulid(n)); }
inline HeaderId hdr(uint64_t n) { return HeaderId(Ulid(1000 + n)); }
inline SheetId sheet() { return SheetId(Ulid(77)); }
inline CellValue num(std::string_view s) { return CellValue::number(*Decimal::parse(s)); }
inline CellValue txt(std::string s) { return CellValue::text(std::move(s)); }
inline CellValue at(int64_t micros) {
  return CellValue::date(*types::DateTime::from_unix_micros(micros));
}

// Bool, Decimal(2), Timestamp, Text, Encoded as headers 0..4.
inline ColumnSchema every_kind() {
  return {{hdr(0), ColumnKind::boolean()},
          {hdr(1), ColumnKind::decimal(2)},
          {hdr(2), ColumnKind::timestamp()},
          {hdr(3), ColumnKind::text()},
          {hdr(4), ColumnKind::encoded()}};
}

using KeyMap = std::map<formula_index::IndexKey, std::set<EntryId>>;

inline KeyMap slot_contents(const IndexSlot& slot) {
  KeyMap out;
  if (const auto* h = std::get_if<formula_index::HashIndex>(&slot)) {
    for (const auto& [k, ids] : h->entries()) out[k].insert(ids.begin(), ids.end());
  } else if (const auto* b = std::get_if<formula_index::BTreeIndex>(&slot)) {
    for (const auto& [k, ids] : b->entries()) out[k].insert(ids.begin(), ids.end());
  }
  return out;
}

// What the column's index must hold: the key of each live row's cell.
inline KeyMap expected_index(const ChunkedColumnStore& store, const HeaderId& header,
                             ColumnKind kind) {
  KeyMap out;
  if (kind.tag() == ColumnKind::Tag::Encoded) return out;
  for (const EntryId& id : store.live_entry_ids()) {
    auto key = formula_index::key_of(*store.get_cell(id, header));
    if (key) out[*key].insert(id);
  }
  return out;
}

inline void expect_indexes_current(const ChunkedColumnStore& store) {
  for (const auto& [header, kind] : store.schema()) {
    if (!store.is_built(header)) continue;
    EXPECT_EQ(slot_contents(*store.index_slot(header)), expected_index(store, header, kind))
        << header.to_string();
  }
}

}  // namespace quorvex::columnar::test
