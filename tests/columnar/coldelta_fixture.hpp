// Shared pieces of the column-delta log tests: fixed ids, one record of every variant, CBOR
// items written by hand, legacy records laid out by hand, and the printed result of a read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/codec/record.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/cbor_test_util.hpp"
#include "platform/compact.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar::testing {

using Bytes = std::vector<uint8_t>;

// The two sheet ids differ in their last character alone, so a test can tell two sheets apart with
// ids of the same length and shape.
inline constexpr std::string_view kSheet = "sht_01ARZ3NDEKTSV4RRFFQ69G5FAV";
inline constexpr std::string_view kSheet2 = "sht_01ARZ3NDEKTSV4RRFFQ69G5FA2";
inline constexpr std::string_view kEntry = "ent_01ARZ3NDEKTSV4RRFFQ69G5FAW";
inline constexpr std::string_view kHeader = "hdr_01ARZ3NDEKTSV4RRFFQ69G5FAX";
inline constexpr std::string_view kUser = "usr_01ARZ3NDEKTSV4RRFFQ69G5FAY";

// The parse result is dereferenced unchecked, here and in the three helpers below, so the text
// must be a well-formed id of that type.
inline SheetId sheet(std::string_view s = kSheet) { return *SheetId::from_str(s); }
inline EntryId entry() { return *EntryId::from_str(kEntry); }
inline HeaderId header() { return *HeaderId::from_str(kHeader); }
inline UserId user() { return *UserId::from_str(kUser); }

inline types::CellValue number(std::string_view text) {
  return types::CellValue::number(*platform::Decimal::parse(text));
}

// One record of every variant, in variant order, with every optional field both ways across
// the set and cells of several kinds.
inline std::vector<ColumnWalRecord> every_variant(std::string_view sheet_text = kSheet) {
  using R = ColumnWalRecord;
  const SheetId s = sheet(sheet_text);
  // The five cells share one header id, so a decoder that gathered them into a map by header would
  // return fewer cells than were written.
  CellList cells = {{header(), number("12.50")},
                    {header(), types::CellValue::text("twice")},
                    {header(), types::CellValue::empty()},
                    {header(), types::CellValue::boolean(true)},
                    {header(), types::CellValue::error(types::FormulaError::na())}};
  // Several fields sit at the ends of their ranges: the lowest int64 (written as a subtraction
  // because its magnitude does not fit a signed literal), 2^64 - 1 and 2^32 - 1. The snapshot
  // bytes 0x17 and 0x18 are 23 and 24, the values between which a CBOR integer stops fitting in
  // its initial byte.
  return {
      {R::AppendRow{s, entry(), 1700000000000000, user(), cells}},
      {R::UpdateCells{s, entry(), -1, std::nullopt, 3, 4, {{header(), number("-0.5")}}}},
      {R::SoftDelete{s, entry(), 1700000000000000}},
      {R::Restore{s, entry(), -9223372036854775807 - 1}},
      {R::SchemaChange{s, {ColumnSchemaChange::AddColumn{header(), ColumnKind::decimal(-3)}}}},
      {R::CompactedChunks{s, {0, 1, 4096}, 18446744073709551615u}},
      {R::WriteChunkSnapshot{s, 0, {0x00, 0x17, 0x18, 0xFF}}},
      {R::WriteChunkSnapshotRef{s, 1, 2, 3, 4294967295u}},
      {R::TombstonedRow{s, entry(), RowMeta{1, user(), 2, std::nullopt, 7, -1}, cells}},
  };
}

// ---- hand-written CBOR ----

inline Bytes t(std::string_view s) { return platform::cbor::testing::text_item(s); }
inline Bytes h(std::string_view hex) { return platform::cbor::testing::hex(hex); }
inline Bytes u(uint64_t v) {
  Bytes out;
  platform::cbor::CborWriter(out).uint(v);
  return out;
}
inline Bytes i(int64_t v) {
  Bytes out;
  platform::cbor::CborWriter(out).int64(v);
  return out;
}
// Writes a head and nothing after it. The argument is not checked against what the caller appends,
// so a count or length that disagrees with its content can be built too.
inline Bytes head(uint8_t major, uint64_t arg) {
  Bytes out;
  platform::cbor::CborWriter(out).head(major, arg);
  return out;
}
// The count is in pairs: map(2) must be followed by four items, while arr(2) takes two.
inline Bytes map(uint64_t n) { return head(5, n); }
inline Bytes arr(uint64_t n) { return head(4, n); }
inline Bytes bstr(std::string_view s) {
  Bytes out = head(2, s.size());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
inline const Bytes kNull = {0xF6};
inline const Bytes kUndefined = {0xF7};
// Closes a map opened with kMapIndef or an array opened with kArrIndef; those two carry no count.
inline const Bytes kBreak = {0xFF};
inline const Bytes kMapIndef = {0xBF};
inline const Bytes kArrIndef = {0x9F};
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- hand-laid legacy records ----

inline Bytes legacy_id(std::string_view text) {
  // The id goes in as its text, through the string writer, and not as packed binary.
  Bytes out;
  platform::compact::Writer(out).put_str(text);
  return out;
}
inline Bytes varint(uint64_t v) {
  Bytes out;
  platform::compact::Writer(out).put_u64(v);
  return out;
}
inline Bytes zigzag(int64_t v) {
  Bytes out;
  platform::compact::Writer(out).put_i64(v);
  return out;
}
// Dereferenced unchecked, so the cell must be one that write_compact_cell can encode.
inline Bytes legacy_cell(const types::CellValue& v) { return *types::write_compact_cell(v); }

}  // namespace quorvex::columnar::testing
