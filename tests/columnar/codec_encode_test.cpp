// The record codec's writing side: byte-exact frames of every variant, round trips, and the
// routing of `decode_record` between the enveloped and the legacy form.
#include <gtest/gtest.h>

#include "coldelta_fixture.hpp"
#include "columnar/codec/cbor_write.hpp"
#include "columnar/codec/codec.hpp"
#include "platform/frame.hpp"
#include "support/frame_span_reader.hpp"

namespace quorvex::columnar {
namespace {

using namespace testing;
using platform::cbor::testing::to_hex;

// The frame opens with an eight-byte header whose first four bytes hold the payload length, so the
// payload is everything from byte 8 on. It still carries the three envelope bytes, which is the
// form `decode_record` takes.
Bytes payload_of(const ColumnWalRecord& record) {
  Bytes frame;
  EXPECT_TRUE(codec::encode_record(record, frame));
  EXPECT_GE(frame.size(), 8u);
  return Bytes(frame.begin() + 8, frame.end());
}

// `decode_record` turns to the CBOR reader after F1 D0 and the format tag 01. Expected items are
// written without these bytes and get them here.
Bytes enveloped(const Bytes& item) { return cat({h("F1 D0 01"), item}); }

Bytes sheet_field() { return cat({t("sheet_id"), t(kSheet)}); }
Bytes entry_field() { return cat({t("entry_id"), t(kEntry)}); }
Bytes pair(const Bytes& value) { return cat({h("82"), t(kHeader), value}); }
// The order must follow the cells that `every_variant` puts in its AppendRow and TombstonedRow
// records, as both expectations use this list. An empty cell is a bare name, the others are
// one-entry maps (A1), and a number travels as text, so "12.50" keeps its trailing zero.
Bytes five_cells() {
  return cat({h("85"), pair(cat({h("A1"), t("number"), t("12.50")})),
              pair(cat({h("A1"), t("text"), t("twice")})), pair(t("empty")),
              pair(cat({h("A1"), t("bool"), h("F5")})), pair(cat({h("A1"), t("error"), t("na")}))});
}

TEST(ColumnCodecEncode, WorkedSoftDeleteFrame) {
  const ColumnWalRecord rec{ColumnWalRecord::SoftDelete{sheet(), entry(), 1700000000000000}};
  Bytes frame;
  ASSERT_TRUE(codec::encode_record(rec, frame));
  // These add up to 117: 3 envelope bytes, 1 map head, 11 for the name, 1 map head, 82 for the two
  // id fields, 10 for the time key and 9 for its value, which is the head 1B and 1700000000000000
  // in eight big-endian bytes.
  const Bytes payload = cat({h("F1 D0 01 A1"), t("SoftDelete"), h("A3"), sheet_field(),
                             entry_field(), t("at_micros"), h("1B 00 06 0A 24 18 1E 40 00")});
  ASSERT_EQ(payload.size(), 117u);
  ASSERT_EQ(frame.size(), 125u);
  // 117 is 0x75, and the length is little-endian. It counts the payload alone, without the eight
  // header bytes that bring the frame to 125.
  EXPECT_EQ(to_hex(Bytes(frame.begin(), frame.begin() + 4)), "75 00 00 00");
  // The checksum covers the envelope bytes as well as the CBOR item, but not the header.
  const uint32_t crc = platform::crc32(payload);
  EXPECT_EQ(platform::frame::decode_header(frame.data()).crc, crc);
  EXPECT_EQ(to_hex(Bytes(frame.begin() + 8, frame.end())), to_hex(payload));
}

TEST(ColumnCodecEncode, EveryVariantIsByteExact) {
  const auto records = every_variant();
  // Entries stand in the order of `every_variant`, since the loop pairs them by index. Some values
  // sit on an edge: 20 is -1, 22 is -3, 3B 7F FF FF FF FF FF FF FF is the smallest int64 and 1B
  // with eight FF bytes the largest uint64. The snapshot's 84 00 17 18 18 18 FF is an array of 0,
  // 23, 24 and 255, where values above 23 take two bytes. An absent user is written as null (F6)
  // with its key kept.
  const Bytes expected[] = {
      cat({h("A1"), t("AppendRow"), h("A5"), sheet_field(), entry_field(), t("created_at_micros"),
           h("1B 00 06 0A 24 18 1E 40 00"), t("created_by"), t(kUser), t("cells"), five_cells()}),
      cat({h("A1"), t("UpdateCells"), h("A7"), sheet_field(), entry_field(), t("updated_at_micros"),
           h("20"), t("updated_by"), h("F6"), t("before_revision"), h("03"), t("new_revision"),
           h("04"), t("changes"), cat({h("81"), pair(cat({h("A1"), t("number"), t("-0.5")}))})}),
      cat({h("A1"), t("SoftDelete"), h("A3"), sheet_field(), entry_field(), t("at_micros"),
           h("1B 00 06 0A 24 18 1E 40 00")}),
      cat({h("A1"), t("Restore"), h("A3"), sheet_field(), entry_field(), t("at_micros"),
           h("3B 7F FF FF FF FF FF FF FF")}),
      cat({h("A1"), t("SchemaChange"), h("A2"), sheet_field(), t("change"), h("A1"), t("AddColumn"),
           h("A2"), t("header_id"), t(kHeader), t("kind"), h("A1"), t("Decimal"), h("A1"),
           t("scale"), h("22")}),
      cat({h("A1"), t("CompactedChunks"), h("A3"), sheet_field(), t("old_chunk_ids"),
           h("83 00 01 19 10 00"), t("new_chunk_id"), h("1B FF FF FF FF FF FF FF FF")}),
      cat({h("A1"), t("WriteChunkSnapshot"), h("A3"), sheet_field(), t("chunk_id"), h("00"),
           t("arrow_ipc_bytes"), h("84 00 17 18 18 18 FF")}),
      cat({h("A1"), t("WriteChunkSnapshotRef"), h("A5"), sheet_field(), t("chunk_id"), h("01"),
           t("gen"), h("02"), t("byte_len"), h("03"), t("crc32"), h("1A FF FF FF FF")}),
      cat({h("A1"),       t("TombstonedRow"),     h("A4"),  sheet_field(),
           entry_field(), t("row_meta"),          h("A6"),  t("created_at_micros"),
           h("01"),       t("created_by"),        t(kUser), t("updated_at_micros"),
           h("02"),       t("updated_by"),        h("F6"),  t("revision"),
           h("07"),       t("deleted_at_micros"), h("20"),  t("cells"),
           five_cells()}),
  };
  // Has to stop the test here: with more records than expectations the loop would read past the
  // end of `expected`.
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE(std::string(records[k].variant_name()));
    EXPECT_EQ(to_hex(payload_of(records[k])), to_hex(enveloped(expected[k])));
  }
}

TEST(ColumnCodecEncode, EveryVariantRoundTrips) {
  for (const auto& rec : every_variant()) {
    SCOPED_TRACE(std::string(rec.variant_name()));
    auto back = codec::decode_record(payload_of(rec));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, rec);
  }
}

TEST(ColumnCodecEncode, KindsAndChanges) {
  auto kind_hex = [](ColumnKind k) {
    Bytes out;
    platform::cbor::CborWriter w(out);
    codec::cbor_write_column_kind(w, k);
    return to_hex(out);
  };
  EXPECT_EQ(kind_hex(ColumnKind::decimal(2)),
            to_hex(cat({h("A1"), t("Decimal"), h("A1"), t("scale"), h("02")})));
  EXPECT_EQ(kind_hex(ColumnKind::boolean()), to_hex(t("Bool")));
  EXPECT_EQ(kind_hex(ColumnKind::timestamp()), to_hex(t("Timestamp")));
  EXPECT_EQ(kind_hex(ColumnKind::text()), to_hex(t("Text")));
  EXPECT_EQ(kind_hex(ColumnKind::encoded()), to_hex(t("Encoded")));

  auto change_hex = [](ColumnSchemaChange c) {
    Bytes out;
    platform::cbor::CborWriter w(out);
    codec::cbor_write_schema_change(w, c);
    return to_hex(out);
  };
  // ChangeKind calls its kind field `new_kind` where AddColumn uses `kind`, and the reader does
  // not accept one for the other.
  EXPECT_EQ(change_hex({ColumnSchemaChange::DropColumn{header()}}),
            to_hex(cat({h("A1"), t("DropColumn"), h("A1"), t("header_id"), t(kHeader)})));
  EXPECT_EQ(change_hex({ColumnSchemaChange::ChangeKind{header(), ColumnKind::text()}}),
            to_hex(cat({h("A1"), t("ChangeKind"), h("A2"), t("header_id"), t(kHeader),
                        t("new_kind"), t("Text")})));
}

TEST(ColumnCodecEncode, EmptyListsAndAbsentOptionals) {
  using R = ColumnWalRecord;
  // Nothing is left out for being empty: an empty list is the head 80 and an absent creator is F6,
  // so the map heads stay A3 and A5.
  const Bytes compacted = payload_of({R::CompactedChunks{sheet(), {}, 0}});
  EXPECT_EQ(to_hex(compacted),
            to_hex(enveloped(cat({h("A1"), t("CompactedChunks"), h("A3"), sheet_field(),
                                  t("old_chunk_ids"), h("80"), t("new_chunk_id"), h("00")}))));
  const Bytes append = payload_of({R::AppendRow{sheet(), entry(), 0, std::nullopt, {}}});
  EXPECT_EQ(to_hex(append),
            to_hex(enveloped(cat({h("A1"), t("AppendRow"), h("A5"), sheet_field(), entry_field(),
                                  t("created_at_micros"), h("00"), t("created_by"), h("F6"),
                                  t("cells"), h("80")}))));
}

// A snapshot frame made piece by piece (its head, then the blob's bytes spread in pieces of any
// size) is the frame of the record; array heads of every width and every byte value are covered.
TEST(ColumnCodecEncode, SnapshotFrameInPiecesIsTheRecordsFrame) {
  // The sizes sit around each change in the array head: up to 23 the count fits in the head byte,
  // up to 255 it takes one more byte, up to 65535 two, and from 65536 four. With 0 no piece is
  // spread and the head alone must equal the frame.
  for (size_t n : {0, 1, 23, 24, 255, 256, 65535, 65536, 70001}) {
    Bytes blob(n);
    // The cast keeps the low byte, which mixes short and long elements: i = 0 gives 0, one byte,
    // and i = 1 gives 989, cut to 221, two bytes.
    for (size_t i = 0; i < n; ++i) blob[i] = static_cast<uint8_t>((i * 7919) >> 3);
    Bytes want;
    ASSERT_TRUE(codec::encode_record(
        ColumnWalRecord{ColumnWalRecord::WriteChunkSnapshot{sheet(kSheet), 9, blob}}, want));
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      // The frame's length and checksum stand in front of the blob, so the head needs all of it
      // before the first piece goes out.
      auto head = codec::snapshot_frame_head(sheet(kSheet), 9, blob);
      ASSERT_TRUE(head) << n;
      Bytes got = *head;
      // Room for the worst case: a byte from 24 up becomes two, 18 and the value.
      Bytes spread(2 * piece);
      for (size_t at = 0; at < n; at += piece) {
        // The last piece may be short: 24 bytes in pieces of 7 go as 7, 7, 7 and 3. Only the `m`
        // bytes just written are taken, as the rest of `spread` may hold output of the previous
        // piece.
        const size_t m = codec::spread_snapshot_bytes(
            std::span<const uint8_t>(blob).subspan(at, std::min(piece, n - at)), spread.data());
        got.insert(got.end(), spread.begin(), spread.begin() + static_cast<std::ptrdiff_t>(m));
      }
      EXPECT_EQ(got, want) << n << " in pieces of " << piece;
    }
  }
}

TEST(ColumnCodecEncode, FramesOfTwoRecordsFollowEachOther) {
  const auto records = every_variant();
  // A byte already in the buffer shows that `encode_record` appends and leaves earlier content
  // alone.
  Bytes out = {0xAA};
  ASSERT_TRUE(codec::encode_record(records[2], out));
  const size_t first = out.size();
  ASSERT_TRUE(codec::encode_record(records[3], out));
  EXPECT_EQ(out[0], 0xAA);
  quorvex::testing::SpanFrameReader reader(std::span<const uint8_t>(out).subspan(1));
  auto a = reader.next();
  ASSERT_EQ(a.status, platform::frame::Status::Frame);
  EXPECT_EQ(*codec::decode_record(a.payload), records[2]);
  auto b = reader.next();
  ASSERT_EQ(b.status, platform::frame::Status::Frame);
  // `first` counts the leading AA, which the reader is not given, so the reader's offset is one
  // lower.
  EXPECT_EQ(b.offset, first - 1);
  EXPECT_EQ(*codec::decode_record(b.payload), records[3]);
  EXPECT_EQ(reader.next().status, platform::frame::Status::End);
}

TEST(ColumnCodecEncode, AJsonCellKeepsItsMembersInKeyOrder) {
  using R = ColumnWalRecord;
  // nlohmann::json keeps object members sorted by key, so `b` before `a` in this text comes out as
  // `a` before `b`.
  auto j = nlohmann::json::parse(R"({"b":1,"a":[true,null]})");
  const ColumnWalRecord rec{
      R::AppendRow{sheet(), entry(), 5, std::nullopt, {{header(), types::CellValue::json(j)}}}};
  const Bytes payload = payload_of(rec);
  const std::string text(payload.begin(), payload.end());
  EXPECT_NE(text.find(R"({"a":[true,null],"b":1})"), std::string::npos);
  EXPECT_EQ(*codec::decode_record(payload), rec);
}

// ---- routing ----

struct RouteCase {
  const char* name;
  Bytes payload;
  // The whole expected text, except for the empty payload, where it is only the beginning.
  std::string message;
};

TEST(ColumnCodecDecode, RoutingFailures) {
  // All three prefix bytes are needed for the envelope. F1 D0 alone goes to the legacy reader,
  // which takes F1, 241, for a variant index and refuses it, as indexes run from 0 to 8. An
  // unknown tag is refused before the bytes behind it matter.
  const RouteCase cases[] = {
      {"unknown tag", h("F1 D0 02 A1"), "unknown persisted format tag: 0x02"},
      {"unknown tag 255", h("F1 D0 FF"), "unknown persisted format tag: 0xff"},
      {"envelope only", h("F1 D0 01"),
       "CBOR decode failed: Io(Error { kind: UnexpectedEof, message: \"failed to fill whole "
       "buffer\" })"},
      {"two bytes go to the legacy reader", h("F1 D0"),
       "legacy bincode decode failed: invalid value: integer `241`, expected variant index 0 <= "
       "i < 9"},
      {"empty", {}, "legacy bincode decode failed: "},
      {"array", cat({h("F1 D0 01"), arr(0)}),
       "CBOR decode failed: Semantic(None, \"invalid type: sequence, expected enum\")"},
      {"integer", cat({h("F1 D0 01"), u(7)}),
       "CBOR decode failed: Semantic(None, \"invalid type: integer `7`, expected enum\")"},
      {"map of two", cat({h("F1 D0 01"), map(2)}),
       "CBOR decode failed: Semantic(None, \"invalid type: map, expected enum\")"},
      {"bytes", cat({h("F1 D0 01"), bstr("Restore")}),
       "CBOR decode failed: Semantic(None, \"invalid type: bytes, expected enum\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = codec::decode_record(c.payload);
    ASSERT_FALSE(r);
    if (c.payload.empty()) {
      EXPECT_EQ(r.error().kind(), codec::CodecError::Kind::LegacyDecode);
      EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(ColumnCodecDecode, BytesAfterTheItemAreIgnored) {
  const auto rec = every_variant()[2];
  Bytes payload = payload_of(rec);
  // FF would be a stray break if it were read. Decoding ends with the record's item, so neither
  // byte matters.
  payload.push_back(0xFF);
  payload.push_back(0x00);
  auto back = codec::decode_record(payload);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, rec);
}

}  // namespace
}  // namespace quorvex::columnar
