// Legacy compact-binary column records: hand-laid bytes of every variant, the refusals with their
// texts, and how `decode_record` reports them.
#include "columnar/codec/legacy.hpp"

#include <gtest/gtest.h>

#include "coldelta_fixture.hpp"
#include "columnar/codec/codec.hpp"

namespace quorvex::columnar {
namespace {

using namespace testing;
using R = ColumnWalRecord;

// Spells ids in their legacy byte form, which the tests splice with hex from `h` and signed
// numbers from `zigzag` into whole payloads. The payloads go through `read_legacy_record`, which
// yields the record with the number of bytes it took, or an error. Successes are compared as whole
// records, failures by message text or by error kind and detail. Some payloads also go through
// `decode_record`, which must reach the same record or wrap the same error text.
Bytes s_id() { return legacy_id(kSheet); }
Bytes e_id() { return legacy_id(kEntry); }
Bytes h_id() { return legacy_id(kHeader); }
Bytes u_id() { return legacy_id(kUser); }

TEST(LegacyRecords, WorkedExamples) {
  {
    // Index 02 picks SoftDelete. FD announces a 64-bit little-endian integer, here
    // 3400000000000000, and undoing zigzag halves an even number, which gives 1700000000000000.
    const Bytes b = cat({h("02"), s_id(), e_id(), h("FD 00 80 3C 30 48 14 0C 00")});
    auto r = codec::read_legacy_record(b);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->record, (ColumnWalRecord{R::SoftDelete{sheet(), entry(), 1700000000000000}}));
    EXPECT_EQ(r->consumed, b.size());
  }
  {
    // After the 5, 00 says that no user is present and 01 counts one cell. The cell is a header
    // id, then 03 for a boolean and 01 for true.
    const Bytes b = cat({h("00"), s_id(), e_id(), zigzag(5), h("00 01"), h_id(), h("03 01")});
    auto r = codec::read_legacy_record(b);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(
        r->record,
        (ColumnWalRecord{R::AppendRow{
            sheet(), entry(), 5, std::nullopt, {{header(), types::CellValue::boolean(true)}}}}));
  }
  {
    // The change follows the sheet id with no count before it: 00 picks AddColumn and 01 the
    // decimal kind. The scale is one raw signed byte, so 2 is 02, where zigzag would make it 04.
    const Bytes b = cat({h("04"), s_id(), h("00"), h_id(), h("01 02")});
    auto r = codec::read_legacy_record(b);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->record,
              (ColumnWalRecord{R::SchemaChange{
                  sheet(), {ColumnSchemaChange::AddColumn{header(), ColumnKind::decimal(2)}}}}));
  }
  {
    // 02 counts the chunks, 00 and 01 are the chunks themselves, and FB announces a 16-bit
    // little-endian integer: 00 10 is 0x1000, or 4096.
    const Bytes b = cat({h("05"), s_id(), h("02 00 01 FB 00 10")});
    auto r = codec::read_legacy_record(b);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->record, (ColumnWalRecord{R::CompactedChunks{sheet(), {0, 1}, 4096}}));
  }
}

TEST(LegacyRecords, EveryOtherVariant) {
  // Indexes 0, 2 and 5 are covered by the worked examples. Signed times are zigzag but counts and
  // versions are plain, so the 07 in the last record is 7. An optional field is led by 00 or 01,
  // and the scale byte FF is -1.
  const std::pair<Bytes, ColumnWalRecord> cases[] = {
      {cat({h("01"), s_id(), e_id(), zigzag(-1), h("01"), u_id(), h("03 04 01"), h_id(),
            legacy_cell(number("1.50"))}),
       {R::UpdateCells{sheet(), entry(), -1, user(), 3, 4, {{header(), number("1.50")}}}}},
      {cat({h("03"), s_id(), e_id(), zigzag(7)}), {R::Restore{sheet(), entry(), 7}}},
      {cat({h("04"), s_id(), h("01"), h_id()}),
       {R::SchemaChange{sheet(), {ColumnSchemaChange::DropColumn{header()}}}}},
      {cat({h("04"), s_id(), h("02"), h_id(), h("01 FF")}),
       {R::SchemaChange{sheet(),
                        {ColumnSchemaChange::ChangeKind{header(), ColumnKind::decimal(-1)}}}}},
      {cat({h("04"), s_id(), h("02"), h_id(), h("04")}),
       {R::SchemaChange{sheet(),
                        {ColumnSchemaChange::ChangeKind{header(), ColumnKind::encoded()}}}}},
      {cat({h("06"), s_id(), h("00 03 01 02 FF")}),
       {R::WriteChunkSnapshot{sheet(), 0, {1, 2, 255}}}},
      {cat({h("06"), s_id(), h("00 00")}), {R::WriteChunkSnapshot{sheet(), 0, {}}}},
      {cat({h("07"), s_id(), h("01 02 03 FC FF FF FF FF")}),
       {R::WriteChunkSnapshotRef{sheet(), 1, 2, 3, 4294967295u}}},
      {cat({h("08"), s_id(), e_id(), zigzag(1), h("01"), u_id(), zigzag(2), h("00 07 01"),
            zigzag(-1), h("01"), h_id(), legacy_cell(types::CellValue::empty())}),
       {R::TombstonedRow{sheet(),
                         entry(),
                         RowMeta{1, user(), 2, std::nullopt, 7, -1},
                         {{header(), types::CellValue::empty()}}}}},
  };
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(std::string(want.variant_name()));
    auto r = codec::read_legacy_record(bytes);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->record, want);
    // The codec reads it as the same record.
    auto d = codec::decode_record(bytes);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(*d, want);
  }
}

TEST(LegacyRecords, Refusals) {
  // An empty `expect` leaves the text unchecked; those payloads are checked by kind below. F1 is
  // 241, below the FB marker, so the reader takes it as a one-byte variant index. FC A0 86 01 00
  // is a 32-bit 100000. The CRC is refused for its 64-bit marker even though its value is 0.
  const struct {
    const char* name;
    Bytes payload;
    std::string expect;
  } cases[] = {
      {"empty", {}, ""},
      {"envelope bytes", h("F1 D0"),
       "invalid value: integer `241`, expected variant index 0 <= i < 9"},
      {"index 9", h("09"), "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {"created_by byte 02", cat({h("00"), s_id(), e_id(), zigzag(5), h("02")}), ""},
      {"snapshot count 5, 3 bytes left", cat({h("06"), s_id(), h("00 05 01 02 03")}), ""},
      {"crc32 as 64-bit marker", cat({h("07"), s_id(), h("01 02 03 FD 00 00 00 00 00 00 00 00")}),
       ""},
      {"schema change index 3", cat({h("04"), s_id(), h("03")}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"kind index 5", cat({h("04"), s_id(), h("00"), h_id(), h("05")}),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"decimal without scale", cat({h("04"), s_id(), h("00"), h_id(), h("01")}), ""},
      {"cells count 100000 holding two",
       cat({h("00"), s_id(), e_id(), zigzag(5), h("00 FC A0 86 01 00"), h_id(),
            legacy_cell(types::CellValue::empty()), h_id(),
            legacy_cell(types::CellValue::empty())}),
       ""},
      {"header id where a sheet id stands", cat({h("02"), h_id(), e_id(), zigzag(1)}),
       "expected prefix `sht_`, got `hdr`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = codec::read_legacy_record(c.payload);
    ASSERT_FALSE(r);
    if (!c.expect.empty()) {
      EXPECT_EQ(r.error().message(), c.expect);
    }
  }
  // The errors that are not message errors, by kind and detail.
  using K = platform::compact::CompactError::Kind;
  // Takes the error without testing for one, so it is only for payloads that the reader refuses.
  auto err = [](const Bytes& b) { return codec::read_legacy_record(b).error(); };
  EXPECT_EQ(err({}).kind(), K::UnexpectedEnd);
  EXPECT_EQ(err({}).count(), 1u);
  auto opt = err(cat({h("00"), s_id(), e_id(), zigzag(5), h("02")}));
  EXPECT_EQ(opt.kind(), K::UnexpectedVariant);
  // The offending byte is kept in the error: an option flag may be 00 or 01.
  EXPECT_EQ(opt.byte(), 2);
  auto snap = err(cat({h("06"), s_id(), h("00 05 01 02 03")}));
  EXPECT_EQ(snap.kind(), K::UnexpectedEnd);
  // The count is 1, not the 2 bytes that are missing from the 5 announced.
  EXPECT_EQ(snap.count(), 1u);
  auto crc = err(cat({h("07"), s_id(), h("01 02 03 FD 00 00 00 00 00 00 00 00")}));
  EXPECT_EQ(crc.kind(), K::InvalidIntegerType);
  EXPECT_EQ(err(cat({h("04"), s_id(), h("00"), h_id(), h("01")})).kind(), K::UnexpectedEnd);
  EXPECT_EQ(err(cat({h("00"), s_id(), e_id(), zigzag(5), h("00 FC A0 86 01 00"), h_id(),
                     legacy_cell(types::CellValue::empty()), h_id(),
                     legacy_cell(types::CellValue::empty())}))
                .kind(),
            K::UnexpectedEnd);
}

TEST(LegacyRecords, LongVariantIndexAndTrailingBytes) {
  // FB 02 00 is index 2 in the 16-bit form. The reader accepts it although a single 02 would do.
  const Bytes b = cat({h("FB 02 00"), s_id(), e_id(), zigzag(1), h("AA BB")});
  auto r = codec::read_legacy_record(b);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->record, (ColumnWalRecord{R::SoftDelete{sheet(), entry(), 1}}));
  // AA BB lie past the record. They are left unconsumed rather than refused, so a caller can tell
  // from `consumed` that something follows.
  EXPECT_EQ(r->consumed, b.size() - 2);
  EXPECT_TRUE(codec::decode_record(b));
}

TEST(LegacyRecords, FailureReachesTheCodecWithItsText) {
  auto r = codec::decode_record(h("09"));
  ASSERT_FALSE(r);
  // The codec puts its own prefix before the reader's text, which must come through unchanged.
  EXPECT_EQ(r.error().message(),
            "legacy bincode decode failed: invalid value: integer `9`, expected variant index 0 "
            "<= i < 9");
}

}  // namespace
}  // namespace quorvex::columnar
