// Small sheets, entries and column logs for the columnar bridge tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/wal.hpp"
#include "platform/decimal.hpp"
#include "platform/time.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "types/id.hpp"
#include "types/value.hpp"

namespace quorvex::sheet::testing {

using types::CellValue;

// Spreads small test numbers into ids as n * 0x10001 + 3, so nid(1) is 65540 and nid(0) is still
// non-zero. The product is taken in 128 bits, which no uint64_t input can overflow. The same n
// gives the same ULID under every id type.
template <class Id>
Id nid(uint64_t n) {
  return Id(types::Ulid(static_cast<types::Uint128>(n) * 0x10001 + 3));
}
inline types::SheetId sid(uint64_t n) { return nid<types::SheetId>(n); }
inline types::HeaderId hid(uint64_t n) { return nid<types::HeaderId>(n); }
inline types::EntryId eid(uint64_t n) { return nid<types::EntryId>(n); }
inline types::UserId uid(uint64_t n) { return nid<types::UserId>(n); }

// The text must be a valid decimal, because the parse result is dereferenced unchecked.
inline CellValue num(std::string_view text) {
  return CellValue::number(*platform::Decimal::parse(text));
}
// As with num, the text must parse. Digits below a microsecond are allowed, and tests use them to
// check rounding.
inline types::DateTime at(std::string_view rfc3339) { return *platform::parse_rfc3339(rfc3339); }
inline CellValue date(std::string_view rfc3339) { return CellValue::date(at(rfc3339)); }
inline types::DateTime micros(int64_t us) { return *types::DateTime::from_unix_micros(us); }

// The code is derived from n, so header(7, ...) has code "c7", which tests look for in error
// messages. The default kind, Row, is the one that becomes a column.
inline Header header(uint64_t n, HeaderMeta meta, HeaderKind kind = HeaderKind::Row) {
  Header h;
  h.id = hid(n);
  h.code = "c" + std::to_string(n);
  h.display_name = "Column " + std::to_string(n);
  h.meta = std::move(meta);
  h.kind = kind;
  return h;
}
inline HeaderMeta text_meta() { return HeaderMeta{TextMeta{}}; }
inline HeaderMeta number_meta(uint32_t precision) {
  NumberMeta m;
  m.precision = precision;
  return HeaderMeta{m};
}
inline HeaderMeta bool_meta() { return HeaderMeta{BoolMeta{}}; }
inline HeaderMeta date_meta() { return HeaderMeta{DateMeta{}}; }
inline HeaderMeta json_meta() { return HeaderMeta{JsonMeta{}}; }
inline HeaderMeta auto_meta() { return HeaderMeta{AutoMeta{}}; }

inline Sheet sheet_with(uint64_t n, std::vector<Header> headers) {
  Sheet s;
  s.id = sid(n);
  s.workspace_id = nid<types::WorkspaceId>(n);
  s.name = "sheet " + std::to_string(n);
  s.headers = std::move(headers);
  return s;
}

// Sheet 1: text (h1), number scale 2 (h2), bool (h3), date (h4), json (h5).
inline Sheet sample_sheet(uint64_t n = 1) {
  return sheet_with(n, {header(1, text_meta()), header(2, number_meta(2)), header(3, bool_meta()),
                        header(4, date_meta()), header(5, json_meta())});
}

// An entry of `sheet` created at 1_700_000_000 s + n µs by user 1, revision 1.
inline Entry entry_of(const Sheet& sheet, uint64_t n, types::CellMap values) {
  Entry e;
  e.id = eid(n);
  e.sheet_id = sheet.id;
  e.workspace_id = sheet.workspace_id;
  // Cells are not checked against the sheet's headers, so a test can pass cells for unknown
  // headers or of the wrong type.
  e.values = std::move(values);
  e.created_at = micros(1'700'000'000'000'000 + static_cast<int64_t>(n));
  e.created_by = uid(1);
  e.updated_at = e.created_at;
  e.updated_by = uid(1);
  e.revision = 1;
  return e;
}

// Turns a failed open into a null pointer, so the caller must test the result before using it.
inline std::shared_ptr<columnar::ColumnWal> open_wal(const std::filesystem::path& dir) {
  auto wal = columnar::ColumnWal::open(dir);
  return wal ? *wal : nullptr;
}

}  // namespace quorvex::sheet::testing
