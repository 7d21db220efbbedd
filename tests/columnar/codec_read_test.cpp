// The column-log record readers: the accepted alternative shapes and the exact refusal texts,
// one table per reader.
#include <gtest/gtest.h>

#include "coldelta_fixture.hpp"
#include "columnar/codec/cbor_read.hpp"
#include "columnar/codec/codec.hpp"

namespace quorvex::columnar {
namespace {

using namespace testing;
using platform::cbor::CborReader;
using platform::cbor::CborReadError;

// "ok", the bare message of a semantic error without offset, or the printed form of any other.
template <class T>
std::string outcome(const platform::cbor::CborResult<T>& res) {
  // A semantic error that carries an offset keeps its printed form, so a row expecting the bare
  // text also checks that no offset was attached.
  if (res) return "ok";
  const CborReadError& e = res.error();
  if (e.kind() == CborReadError::Kind::kSemantic && !e.offset()) return e.text();
  return e.message();
}

struct Case {
  const char* name;
  // One bare CBOR item, with no frame header and no envelope bytes, since the readers are called
  // directly.
  Bytes item;
  std::string expect;  // "ok" or the message
};

// `read` is any callable that takes the reader and returns a CborResult. Whatever it leaves unread
// is not looked at, so an "ok" says only that a value came out, not that the input was used up.
// Where the end position matters, a test checks it separately.
template <class Read>
void run_table(std::span<const Case> cases, Read&& read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes r_in = c.item;
    CborReader r(r_in);
    EXPECT_EQ(outcome(read(r)), c.expect);
  }
}

// A key with its value counts as one entry in the number given to `map`.
Bytes sid() { return cat({t("sheet_id"), t(kSheet)}); }
Bytes eid() { return cat({t("entry_id"), t(kEntry)}); }
// A record is a one-entry map from the variant's name to its payload, and `payload` brings its own
// map or array head.
Bytes rec(std::string_view variant, const Bytes& payload) {
  return cat({map(1), t(variant), payload});
}

const std::string kIo =
    "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })";
// The refusal of an unknown name lists the known ones in this order, so adding or moving a variant
// changes this text.
const std::string kRecordNames =
    "one of `AppendRow`, `UpdateCells`, `SoftDelete`, `Restore`, `SchemaChange`, "
    "`CompactedChunks`, `WriteChunkSnapshot`, `WriteChunkSnapshotRef`, `TombstonedRow`";

// ---- record dispatch and row records ----

TEST(ColumnRecordReader, DispatchAndRowRecords) {
  // Wraps a 0 in `depth` one-element arrays. Where it is used, the value already lies inside the
  // record map and the payload map; there 254 levels are skipped and 255 are refused.
  auto nest = [](int depth) {
    Bytes out;
    for (int k = 0; k < depth; ++k) out.push_back(0x81);
    out.push_back(0x00);
    return out;
  };
  // A payload may be a map in any key order or an array in field order. An array that is too short
  // is refused with the number of elements found, while a longer one passes and its surplus stays
  // unread. A repeated key is refused as soon as the key is seen, so the integer behind the second
  // `sheet_id` causes no type error. Unknown keys are skipped with their whole value. When several
  // fields are missing, the first in field order is named: an empty AppendRow reports `sheet_id`.
  const Case cases[] = {
      {"soft delete, keys reversed",
       rec("SoftDelete", cat({map(3), t("at_micros"), u(5), eid(), sid()})), "ok"},
      {"soft delete as array", rec("SoftDelete", cat({arr(3), t(kSheet), t(kEntry), u(5)})), "ok"},
      {"soft delete array of four",
       rec("SoftDelete", cat({arr(4), t(kSheet), t(kEntry), u(5), u(9)})), "ok"},
      {"restore array of two", rec("Restore", cat({arr(2), t(kSheet), t(kEntry)})),
       "invalid length 2, expected struct variant ColumnWalRecord::Restore with 3 elements"},
      {"append row array of four",
       rec("AppendRow", cat({arr(4), t(kSheet), t(kEntry), u(1), kNull})),
       "invalid length 4, expected struct variant ColumnWalRecord::AppendRow with 5 elements"},
      {"append row without created_by",
       rec("AppendRow",
           cat({map(4), sid(), eid(), t("created_at_micros"), u(1), t("cells"), arr(0)})),
       "ok"},
      {"created_by null twice",
       rec("AppendRow", cat({map(6), sid(), eid(), t("created_by"), kNull, t("created_by"),
                             t(kUser), t("created_at_micros"), u(1), t("cells"), arr(0)})),
       "duplicate field `created_by`"},
      {"unknown key with nested value and a foreign field",
       rec("AppendRow", cat({map(6), t("zzz"), map(1), t("k"), arr(2), arr(0), map(0), sid(),
                             t("updated_at_micros"), u(3), eid(), t("created_at_micros"), u(1),
                             t("cells"), arr(0)})),
       "ok"},
      {"byte-string key",
       rec("Restore", cat({map(3), bstr("sheet_id"), t(kSheet), eid(), t("at_micros"), u(1)})),
       "ok"},
      {"byte-string variant name",
       cat({map(1), bstr("Restore"), arr(3), t(kSheet), t(kEntry), u(7)}), "ok"},
      {"empty append row map", rec("AppendRow", map(0)), "missing field `sheet_id`"},
      {"append row with ids only", rec("AppendRow", cat({map(2), sid(), eid()})),
       "missing field `created_at_micros`"},
      {"append row without cells",
       rec("AppendRow",
           cat({map(4), sid(), eid(), t("created_at_micros"), u(1), t("created_by"), kNull})),
       "missing field `cells`"},
      {"tombstone without meta and cells", rec("TombstonedRow", cat({map(2), sid(), eid()})),
       "missing field `row_meta`"},
      {"second sheet_id, bad value never read",
       rec("SoftDelete", cat({map(3), sid(), t("sheet_id"), u(5), eid()})),
       "duplicate field `sheet_id`"},
      {"record map of two", cat({map(2), t("Restore"), map(0), t("x"), u(1)}),
       "invalid type: map, expected enum"},
      {"record empty map", map(0), "invalid type: map, expected enum"},
      {"record map indefinite", cat({kMapIndef, t("Restore"), map(0), kBreak}),
       "invalid type: map, expected enum"},
      {"record array", arr(0), "invalid type: sequence, expected enum"},
      {"tags in front of the record and the name",
       cat({h("C6"), map(1), h("D8 20"), t("Restore"), arr(3), t(kSheet), t(kEntry), u(1)}), "ok"},
      {"unknown variant", rec("softdelete", map(0)),
       "unknown variant `softdelete`, expected " + kRecordNames},
      {"variant by number", cat({map(1), u(2), map(0)}),
       "invalid type: integer `2`, expected str or bytes"},
      {"variant name of 4097 bytes", cat({map(1), t(std::string(4097, 'A')), map(0)}),
       "invalid type: string, expected str or bytes"},
      {"bare name then payload", cat({t("Restore"), arr(3), t(kSheet), t(kEntry), u(7)}), "ok"},
      {"bare name at the end", t("Restore"), kIo},
      {"i64 bounds",
       rec("Restore", cat({arr(3), t(kSheet), t(kEntry), h("3B 7F FF FF FF FF FF FF FF")})), "ok"},
      {"i64 max",
       rec("Restore", cat({arr(3), t(kSheet), t(kEntry), h("1B 7F FF FF FF FF FF FF FF")})), "ok"},
      {"i64 above max",
       rec("Restore", cat({arr(3), t(kSheet), t(kEntry), h("1B 80 00 00 00 00 00 00 00")})),
       "integer too large"},
      {"i64 below min",
       rec("Restore", cat({arr(3), t(kSheet), t(kEntry), h("3B 80 00 00 00 00 00 00 00")})),
       "integer too large"},
      {"bignum at_micros", rec("Restore", cat({arr(3), t(kSheet), t(kEntry), h("C2 41 05")})),
       "ok"},
      {"null payload", rec("AppendRow", kNull),
       "invalid type: Option value, expected struct variant ColumnWalRecord::AppendRow"},
      {"tagged payload map", rec("SoftDelete", cat({h("C6"), map(0)})),
       "invalid type: enum, expected struct variant ColumnWalRecord::SoftDelete"},
      {"integer payload", rec("TombstonedRow", u(5)),
       "invalid type: integer `5`, expected struct variant ColumnWalRecord::TombstonedRow"},
      {"text payload", rec("Restore", t("a\"b")),
       "invalid type: string \"a\\\"b\", expected struct variant ColumnWalRecord::Restore"},
      {"float payload", rec("Restore", h("F9 3C 00")),
       "invalid type: floating point `1.0`, expected struct variant ColumnWalRecord::Restore"},
      {"huge negative payload", rec("Restore", h("3B 80 00 00 00 00 00 00 00")),
       "invalid type: integer `-9223372036854775809` as i128, expected struct variant "
       "ColumnWalRecord::Restore"},
      {"row_meta as array (named)",
       rec("TombstonedRow", cat({map(4), sid(), eid(), t("row_meta"), arr(0), t("cells"), arr(0)})),
       "invalid type: sequence, expected map"},
      {"row_meta as array (positional)",
       rec("TombstonedRow", cat({arr(4), t(kSheet), t(kEntry), arr(0), arr(0)})),
       "invalid type: sequence, expected map"},
      {"sheet id holding an entry id", rec("Restore", cat({arr(3), t(kEntry), t(kEntry), u(1)})),
       "expected prefix `sht_`, got `ent`"},
      {"sheet id as integer", rec("Restore", cat({arr(3), u(5), t(kEntry), u(1)})),
       "invalid type: integer `5`, expected string"},
      {"unknown key of 254 nested arrays",
       rec("Restore", cat({map(4), t("deep"), nest(254), sid(), eid(), t("at_micros"), u(1)})),
       "ok"},
      {"unknown key of 255 nested arrays",
       rec("Restore", cat({map(4), t("deep"), nest(255), sid(), eid(), t("at_micros"), u(1)})),
       "RecursionLimitExceeded"},
      {"unknown simple value skipped", rec("Restore", cat({map(1), t("x"), h("F0")})),
       "invalid type: simple, expected known simple value"},
      {"text cut short", rec("Restore", cat({arr(3), h("78 1E 73 68")})), kIo},
      {"text holding FF", rec("Restore", cat({arr(3), h("61 FF")})), "Syntax(10)"},
  };
  // Some rows stand on the int64 edges: 3B 7F FF FF FF FF FF FF FF is -2^63 and passes, 3B 80 00
  // 00 00 00 00 00 00 is one lower and fails, as does 2^63. C2 41 05 is a bignum holding 5. Tags
  // are stepped over in front of the record and its name, but one in front of the payload is
  // refused as `enum`. The number in `Syntax(10)` is an offset: 1 byte of map head, 8 of name and
  // 1 of array head put the bad text at byte 10.
  run_table(cases, codec::cbor_read_column_wal_record);
}

TEST(ColumnRecordReader, DecodedValuesOfAlternativeShapes) {
  using R = ColumnWalRecord;
  const Bytes named = rec("SoftDelete", cat({map(3), t("at_micros"), u(5), eid(), sid()}));
  const Bytes positional = rec("SoftDelete", cat({arr(3), t(kSheet), t(kEntry), u(5)}));
  for (const Bytes& item : {named, positional}) {
    CborReader r(item);
    auto v = codec::cbor_read_column_wal_record(r);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, (ColumnWalRecord{R::SoftDelete{sheet(), entry(), 5}}));
  }
  // An absent, null or undefined creator is no user.
  for (const Bytes& by :
       {Bytes{}, cat({t("created_by"), kNull}), cat({t("created_by"), kUndefined})}) {
    // The head has to count the creator's pair when there is one: 4 without it, 5 with null or
    // undefined. A table row saying "ok" would not show what the creator became, hence the look at
    // the value.
    const Bytes item =
        rec("AppendRow", cat({map(by.empty() ? 4 : 5), sid(), eid(), t("created_at_micros"), u(1),
                              by, t("cells"), arr(0)}));
    CborReader r(item);
    auto v = codec::cbor_read_column_wal_record(r);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(std::get<R::AppendRow>(v->body).created_by, std::nullopt);
  }
  // The surplus element of a positional form stays in the input.
  const Bytes four = rec("SoftDelete", cat({arr(4), t(kSheet), t(kEntry), u(5), u(9)}));
  CborReader r(four);
  ASSERT_TRUE(codec::cbor_read_column_wal_record(r));
  // 9 is encoded in one byte, so a position one byte before the end means that exactly the fourth
  // element is left.
  EXPECT_EQ(r.offset(), four.size() - 1);
}

// ---- UpdateCells ----

TEST(UpdateCellsReader, Shapes) {
  auto fields = [](std::initializer_list<Bytes> extra) {
    Bytes out;
    for (const auto& e : extra) out.insert(out.end(), e.begin(), e.end());
    return out;
  };
  const Bytes at = cat({t("updated_at_micros"), u(1)});
  const Bytes by = cat({t("updated_by"), t(kUser)});
  const Bytes before = cat({t("before_revision"), u(1)});
  const Bytes after = cat({t("new_revision"), u(2)});
  const Bytes changes = cat({t("changes"), arr(0)});
  // These items are the payload alone, without the one-entry map that names the variant. Whether a
  // field was seen has to be kept apart from its value, as `updated_by` given as null and then
  // again is a duplicate. Missing fields are reported in field order, so `sheet_id` or `entry_id`
  // is named before `changes`. A bad value ends the read at once: the row with only an oversized
  // time reports the integer, not the fields it lacks. In an indefinite array the elements before
  // the break are counted, 3 here.
  const Case cases[] = {
      {"reverse order", cat({map(7), changes, after, before, by, at, eid(), sid()}), "ok"},
      {"byte-string key",
       cat({map(6), sid(), eid(), at, before, bstr("new_revision"), u(2), changes}), "ok"},
      {"unknown key and foreign cells",
       cat({map(8), sid(), eid(), at, before, after, changes, t("x"), map(1), t("y"), arr(0),
            t("cells"), u(1)}),
       "ok"},
      {"updated_by null then again",
       cat({map(8), t("updated_by"), kNull, t("updated_by"), t(kUser), sid(), eid(), at, before,
            after, changes}),
       "duplicate field `updated_by`"},
      {"no sheet and no changes", cat({map(5), eid(), at, before, after, by}),
       "missing field `sheet_id`"},
      {"no changes", cat({map(6), sid(), eid(), at, before, after, by}), "missing field `changes`"},
      {"no entry and no changes", cat({map(5), sid(), at, before, after, by}),
       "missing field `entry_id`"},
      {"negative revision",
       cat({map(6), sid(), eid(), at, t("before_revision"), h("20"), after, changes}),
       "unexpected negative integer"},
      {"at too large", cat({map(1), t("updated_at_micros"), h("1B 80 00 00 00 00 00 00 00")}),
       "integer too large"},
      {"empty array", arr(0),
       "invalid length 0, expected struct variant ColumnWalRecord::UpdateCells with 7 elements"},
      {"six elements", cat({arr(6), t(kSheet), t(kEntry), u(1), kNull, u(1), u(2)}),
       "invalid length 6, expected struct variant ColumnWalRecord::UpdateCells with 7 elements"},
      {"indefinite of three", cat({kArrIndef, t(kSheet), t(kEntry), u(1), kBreak}),
       "invalid length 3, expected struct variant ColumnWalRecord::UpdateCells with 7 elements"},
      {"eight elements", cat({arr(8), t(kSheet), t(kEntry), u(1), kNull, u(1), u(2), arr(0), u(0)}),
       "ok"},
      {"fourth element 5", cat({arr(7), t(kSheet), t(kEntry), u(1), u(5), u(1), u(2), arr(0)}),
       "invalid type: integer `5`, expected string"},
      {"integer payload", u(5),
       "invalid type: integer `5`, expected struct variant ColumnWalRecord::UpdateCells"},
      {"null payload", kNull,
       "invalid type: Option value, expected struct variant ColumnWalRecord::UpdateCells"},
      {"tagged map", cat({h("C6"), map(0)}),
       "invalid type: enum, expected struct variant ColumnWalRecord::UpdateCells"},
  };
  (void)fields;
  run_table(cases, codec::cbor_read_update_cells);

  // The fourth element, the user, is null, and the seventh holds two equal pairs. The table cannot
  // show what became of either, so the value is looked at here: the null turns into no user, and
  // the pairs stay two because `changes` is a list, not keyed by header.
  const Bytes with_null_user =
      cat({arr(7), t(kSheet), t(kEntry), u(1), kNull, u(1), u(2),
           cat({arr(2), arr(2), t(kHeader), t("empty"), arr(2), t(kHeader), t("empty")})});
  CborReader r(with_null_user);
  auto v = codec::cbor_read_update_cells(r);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->updated_by, std::nullopt);
  EXPECT_EQ(v->changes.size(), 2u);  // a repeated header is kept
}

// ---- field readers ----

TEST(FieldReaders, UnsignedIntegers) {
  // A bignum (C2) is accepted where its value fits, and leading zeros do not count: twenty bytes
  // of which nineteen are zero are read as 5. There are two size refusals: 2^64, with nine
  // significant bytes, is `integer too large`, while seventeen significant bytes are `bigint too
  // large`. C3 41 05 is -1 - 5 = -6 and fails as a negative, like the plain -1. A bignum tag must
  // be followed by a byte string, whereas tag 1 in front of 7 is simply stepped over.
  const Case u64_cases[] = {
      {"zero", u(0), "ok"},
      {"max", h("1B FF FF FF FF FF FF FF FF"), "ok"},
      {"minus one", h("20"), "unexpected negative integer"},
      {"negative bignum", h("C3 41 05"), "unexpected negative integer"},
      {"2^64", h("C2 49 01 00 00 00 00 00 00 00 00"), "integer too large"},
      {"tag 1 in front", h("C1 07"), "ok"},
      {"19 zero bytes then 5", cat({h("C2 54"), Bytes(19, 0), h("05")}), "ok"},
      {"17 significant bytes", cat({h("C2 51"), Bytes(17, 1)}), "bigint too large"},
      {"bignum over text", h("C2 61 41"), "invalid type: string, expected bytes"},
      {"text", t("1"), "invalid type: string, expected integer"},
  };
  run_table(u64_cases, platform::cbor::read_u64);
  // 1A FF FF FF FF is 4294967295, the largest value that fits. One more is still a good u64, so it
  // is the narrower range that refuses it, and the text names both the value and the type.
  const Case u32_cases[] = {
      {"max", h("1A FF FF FF FF"), "ok"},
      {"one more", h("1B 00 00 00 01 00 00 00 00"),
       "invalid value: integer `4294967296`, expected u32"},
  };
  run_table(u32_cases, platform::cbor::read_u32);
}

TEST(FieldReaders, OptionalUser) {
  // Null and undefined both mean no user, but only when nothing stands in front of them. After a
  // tag the reader expects a string, and the null behind it is refused. A string has to carry the
  // `usr_` prefix, so an entry id fails.
  const Case cases[] = {
      {"null", kNull, "ok"},
      {"undefined", kUndefined, "ok"},
      {"user", t(kUser), "ok"},
      {"integer", u(5), "invalid type: integer `5`, expected string"},
      {"tag then null", cat({h("C6"), kNull}), "invalid type: null, expected string"},
      {"entry id", t(kEntry), "expected prefix `usr_`, got `ent`"},
  };
  run_table(cases, codec::cbor_read_optional_user_id);
}

TEST(FieldReaders, RowMeta) {
  // Three entries in one piece, so a map head must count 3 for `req` and one for each entry added
  // to it.
  const Bytes req =
      cat({t("created_at_micros"), u(1), t("updated_at_micros"), u(2), t("revision"), u(3)});
  // Row metadata is read only as a map: the array holds all six values in field order and is still
  // refused. The two users and the deletion time may be absent, the other three may not, and with
  // two missing the earlier in field order is named. A tag in front of the map is accepted here,
  // unlike in front of a variant's payload.
  const Case cases[] = {
      {"required only", cat({map(3), req}), "ok"},
      {"reverse order",
       cat({map(3), t("revision"), u(3), t("updated_at_micros"), u(2), t("created_at_micros"),
            u(1)}),
       "ok"},
      {"byte-string key",
       cat({map(3), t("created_at_micros"), u(1), t("updated_at_micros"), u(2), bstr("revision"),
            u(3)}),
       "ok"},
      {"extra key", cat({map(4), req, t("color"), map(1), u(1), u(2)}), "ok"},
      {"revision twice", cat({map(4), req, t("revision"), u(3)}), "duplicate field `revision`"},
      {"updated_by null then again",
       cat({map(5), t("updated_by"), kNull, t("updated_by"), t(kUser), req}),
       "duplicate field `updated_by`"},
      {"missing two", cat({map(1), t("created_at_micros"), u(1)}),
       "missing field `updated_at_micros`"},
      {"array of six", cat({arr(6), u(1), kNull, u(2), kNull, u(3), kNull}),
       "invalid type: sequence, expected map"},
      {"tag in front", cat({h("C6"), map(3), req}), "ok"},
  };
  run_table(cases, codec::cbor_read_row_meta);

  // 20 encodes -1, so a negative deletion time is kept as a value and stays distinct from no
  // deletion time at all.
  const Bytes r1_in = cat({map(4), req, t("deleted_at_micros"), h("20")});
  CborReader r1(r1_in);
  EXPECT_EQ(codec::cbor_read_row_meta(r1)->deleted_at_micros, std::optional<int64_t>(-1));
  // Undefined has to come out as no deletion time, just as if the key were absent.
  const Bytes r2_in = cat({map(4), req, t("deleted_at_micros"), kUndefined});
  CborReader r2(r2_in);
  auto m = codec::cbor_read_row_meta(r2);
  ASSERT_TRUE(m);
  // The members run creation time and user, update time and user, revision, deletion time, so 1, 2
  // and 3 from `req` land in the first, third and fifth places.
  EXPECT_EQ(*m, (RowMeta{1, std::nullopt, 2, std::nullopt, 3, std::nullopt}));
}

TEST(FieldReaders, Lists) {
  // A byte string counts as a list in which each byte is one id, so 43 01 02 03 holds the ids 1, 2
  // and 3. Text is refused, although it too is a run of bytes.
  const Case chunk_cases[] = {
      {"empty array", arr(0), "ok"},
      {"empty bytes", bstr(""), "ok"},
      {"bytes", h("43 01 02 03"), "ok"},
      {"indefinite", cat({kArrIndef, u(4), u(5), kBreak}), "ok"},
      {"negative element", cat({arr(1), h("20")}), "unexpected negative integer"},
      {"text", t("ab"), "invalid type: string, expected array"},
      {"map", map(0), "invalid type: map, expected array"},
  };
  run_table(chunk_cases, codec::cbor_read_chunk_id_list);
  const Bytes r_in = h("43 01 02 03");
  CborReader r(r_in);
  EXPECT_EQ(*codec::cbor_read_chunk_id_list(r), (std::vector<uint64_t>{1, 2, 3}));

  // The range is checked for each element: 200 passes and 256 does not. In the last row the head
  // 9A FF FF FF FF claims 4294967295 elements and one follows. The expected result is the
  // end-of-input error, so the reader has to go by the elements it finds, not by the count.
  const Case byte_cases[] = {
      {"bytes", h("43 01 02 03"), "ok"},
      {"array", cat({arr(3), u(1), u(2), u(3)}), "ok"},
      {"element 256", cat({arr(2), u(1), u(256)}), "invalid value: integer `256`, expected u8"},
      {"indefinite", cat({kArrIndef, u(1), u(200), kBreak}), "ok"},
      {"claims 2^32, holds one", cat({h("9A FF FF FF FF"), u(1)}), kIo},
  };
  run_table(byte_cases, codec::cbor_read_byte_array);
  const Bytes a_in = cat({arr(3), u(1), u(2), u(3)});
  CborReader a(a_in);
  const Bytes b_in = h("43 01 02 03");
  CborReader b(b_in);
  // The writer emits the array form, but a byte string with the same content must give equal
  // bytes.
  EXPECT_EQ(*codec::cbor_read_byte_array(a), *codec::cbor_read_byte_array(b));

  // The byte-string form applies to id lists too, but its elements are integers. An empty one is
  // therefore an empty list, while the byte 41 is 65 and is refused where a string id is due. The
  // `opt_` row shows that the prefix has to match the id type asked for.
  const Case id_cases[] = {
      {"empty bytes", bstr(""), "ok"},
      {"one byte", h("41 41"), "invalid type: integer `65`, expected a string"},
      {"two ids", cat({arr(2), t(kEntry), t(kEntry)}), "ok"},
      {"option id", cat({arr(1), t("opt_01ARZ3NDEKTSV4RRFFQ69G5FAV")}),
       "expected prefix `ent_`, got `opt`"},
  };
  run_table(id_cases, types::cbor_read_id_list<types::EntryId>);
}

// A skipped byte list must fail exactly where and how a read one fails, and otherwise end where
// the read one ends: the dry run and the log index rely on it to refuse the same logs.
TEST(FieldReaders, ByteArraySkippedAsRead) {
  // Values up to 23 take one byte and larger ones two, so the row with 1, 23, 24, 200 and 255
  // mixes both forms. 19 00 05 and 18 05 are longer spellings of 5, and C1 02 puts a tag in front
  // of an element. 5F 41 01 42 02 03 FF is the byte string 01 02 03 in two chunks. In the row cut
  // inside an element, the head 18 promises a byte that does not come.
  const Case cases[] = {
      {"bytes", h("43 01 02 03"), "ok"},
      {"chunked bytes", h("5F 41 01 42 02 03 FF"), "ok"},
      {"both element forms", cat({arr(5), u(1), u(23), u(24), u(200), u(255)}), "ok"},
      {"long head form", cat({arr(2), h("19 00 05"), u(7)}), ""},
      {"one-byte form of a small value", cat({arr(2), h("18 05"), u(7)}), ""},
      {"tagged element", cat({arr(2), u(1), h("C1 02")}), ""},
      {"element 256", cat({arr(3), u(1), u(256), u(2)}),
       "invalid value: integer `256`, expected u8"},
      {"negative element", cat({arr(2), u(1), h("20")}), ""},
      {"text element", cat({arr(2), u(30), t("a")}), ""},
      {"cut inside an element", cat({arr(2), u(30), h("18")}), kIo},
      {"claims 3, holds 2", cat({arr(3), u(30), u(1)}), kIo},
      {"claims 2^32, holds one", cat({h("9A FF FF FF FF"), u(1)}), kIo},
      {"indefinite", cat({kArrIndef, u(1), u(200), kBreak}), "ok"},
      {"indefinite without break", cat({kArrIndef, u(1), u(200)}), kIo},
      {"map", map(0), "invalid type: map, expected array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = c.item;
    CborReader read(in);
    CborReader skip(in);
    // "" where only the agreement of the two readers is checked.
    const auto got = codec::cbor_read_byte_array(read);
    const auto skipped = codec::cbor_skip_byte_array(skip);
    if (!c.expect.empty()) {
      EXPECT_EQ(outcome(got), c.expect);
    }
    // On failure this compares the messages, so a skip that is more lenient or worded otherwise is
    // caught even in rows with no expected text.
    EXPECT_EQ(outcome(skipped), outcome(got));
    // Skipping keeps no bytes, yet it must end just behind the item, or the next field of the
    // record would be read from the wrong place.
    if (got && skipped) {
      EXPECT_TRUE(skipped->empty());
      EXPECT_EQ(skip.offset(), read.offset());
      EXPECT_EQ(skip.offset(), c.item.size());
    }
  }
}

TEST(ColumnRecordReader, SnapshotWithoutItsBytes) {
  using R = ColumnWalRecord;
  const Bytes body = cat({map(3), t("sheet_id"), t(kSheet), t("chunk_id"), u(4),
                          t("arrow_ipc_bytes"), arr(3), u(1), u(200), u(3)});
  const Bytes ok = cat({h("F1 D0 01"), rec("WriteChunkSnapshot", body)});
  auto kept = codec::decode_record(ok);
  auto skipped = codec::decode_record(ok, codec::SnapshotBytes::kSkip);
  ASSERT_TRUE(kept && skipped);
  EXPECT_EQ(std::get<R::WriteChunkSnapshot>(kept->body).arrow_ipc_bytes, (Bytes{1, 200, 3}));
  auto& without = std::get<R::WriteChunkSnapshot>(skipped->body);
  EXPECT_EQ(without.sheet_id, std::get<R::WriteChunkSnapshot>(kept->body).sheet_id);
  EXPECT_EQ(without.chunk_id, 4u);
  EXPECT_TRUE(without.arrow_ipc_bytes.empty());

  // 300 does not fit in a byte. Leaving out the contents does not leave out the check, so both
  // modes must refuse, and in the same words.
  const Bytes bad_body = cat({map(3), t("sheet_id"), t(kSheet), t("chunk_id"), u(4),
                              t("arrow_ipc_bytes"), arr(2), u(1), u(300)});
  const Bytes bad = cat({h("F1 D0 01"), rec("WriteChunkSnapshot", bad_body)});
  auto refused = codec::decode_record(bad);
  auto refused_skipping = codec::decode_record(bad, codec::SnapshotBytes::kSkip);
  ASSERT_FALSE(refused);
  ASSERT_FALSE(refused_skipping);
  EXPECT_EQ(refused_skipping.error().message(), refused.error().message());
}

// ---- schema and chunk records ----

TEST(SchemaAndChunkRecords, Shapes) {
  // This is one map entry although it is three items: the change is given as a bare name followed
  // by its payload, and the reader of the change takes both. A head of `map(2)` is therefore right
  // for this and the sheet id.
  const Bytes change = cat({t("change"), t("DropColumn"), map(1), t("header_id"), t(kHeader)});
  // Keys are matched by exact case, so `Sheet_id` is an unknown key and the real one is missing.
  // Nothing is read after a refusal or after the last wanted element: the FF behind the second
  // `new_chunk_id` and the FF as sixth element of the ref are no valid items, yet the one row
  // reports just the duplicate and the other passes. Old chunk ids given as 42 05 07 are the ids 5
  // and 7. A checksum of 2^32 is over the u32 range, and -1 is refused as negative.
  const Case cases[] = {
      {"schema change reversed", rec("SchemaChange", cat({map(2), change, sid()})), "ok"},
      {"schema change indefinite", rec("SchemaChange", cat({kMapIndef, sid(), change, kBreak})),
       "ok"},
      {"extra key", rec("SchemaChange", cat({map(3), sid(), t("x"), map(1), u(1), u(1), change})),
       "ok"},
      {"case differs", rec("SchemaChange", cat({map(2), t("Sheet_id"), t(kSheet), change})),
       "missing field `sheet_id`"},
      {"empty map (schema)", rec("SchemaChange", map(0)), "missing field `sheet_id`"},
      {"empty map (compacted)", rec("CompactedChunks", map(0)), "missing field `sheet_id`"},
      {"empty map (snapshot)", rec("WriteChunkSnapshot", map(0)), "missing field `sheet_id`"},
      {"empty map (ref)", rec("WriteChunkSnapshotRef", map(0)), "missing field `sheet_id`"},
      {"ref without gen and crc",
       rec("WriteChunkSnapshotRef", cat({map(3), sid(), t("chunk_id"), u(1), t("byte_len"), u(2)})),
       "missing field `gen`"},
      {"new_chunk_id twice, second malformed",
       rec("CompactedChunks",
           cat({map(3), sid(), t("new_chunk_id"), u(1), t("new_chunk_id"), h("FF")})),
       "duplicate field `new_chunk_id`"},
      {"schema change empty array", rec("SchemaChange", arr(0)),
       "invalid length 0, expected struct variant ColumnWalRecord::SchemaChange with 2 elements"},
      {"schema change sheet only", rec("SchemaChange", cat({arr(1), t(kSheet)})),
       "invalid length 1, expected struct variant ColumnWalRecord::SchemaChange with 2 elements"},
      {"ref of six",
       rec("WriteChunkSnapshotRef", cat({arr(6), t(kSheet), u(1), u(2), u(3), u(4), h("FF")})),
       "ok"},
      {"crc max",
       rec("WriteChunkSnapshotRef",
           cat({arr(5), t(kSheet), u(1), u(2), u(3), h("1A FF FF FF FF")})),
       "ok"},
      {"crc 2^32",
       rec("WriteChunkSnapshotRef",
           cat({arr(5), t(kSheet), u(1), u(2), u(3), h("1B 00 00 00 01 00 00 00 00")})),
       "invalid value: integer `4294967296`, expected u32"},
      {"crc -1", rec("WriteChunkSnapshotRef", cat({arr(5), t(kSheet), u(1), u(2), u(3), h("20")})),
       "unexpected negative integer"},
      {"arrow bytes [1, 256]",
       rec("WriteChunkSnapshot", cat({arr(3), t(kSheet), u(0), arr(2), u(1), u(256)})),
       "invalid value: integer `256`, expected u8"},
      {"old ids as bytes", rec("CompactedChunks", cat({arr(3), t(kSheet), h("42 05 07"), u(9)})),
       "ok"},
      {"sheet holding entry", rec("CompactedChunks", cat({arr(3), t(kEntry), arr(0), u(9)})),
       "expected prefix `sht_`, got `ent`"},
      {"sheet as integer", rec("CompactedChunks", cat({arr(3), u(1), arr(0), u(9)})),
       "invalid type: integer `1`, expected string"},
      {"integer payload", rec("CompactedChunks", u(5)),
       "invalid type: integer `5`, expected struct variant ColumnWalRecord::CompactedChunks"},
      {"tagged map payload", rec("CompactedChunks", cat({h("C6"), map(0)})),
       "invalid type: enum, expected struct variant ColumnWalRecord::CompactedChunks"},
  };
  run_table(cases, codec::cbor_read_column_wal_record);

  using R = ColumnWalRecord;
  const Bytes a_in = rec("WriteChunkSnapshot", cat({arr(3), t(kSheet), u(0), h("43 01 02 03")}));
  CborReader a(a_in);
  const Bytes b_in =
      rec("WriteChunkSnapshot", cat({arr(3), t(kSheet), u(0), arr(3), u(1), u(2), u(3)}));
  CborReader b(b_in);
  auto va = codec::cbor_read_column_wal_record(a);
  auto vb = codec::cbor_read_column_wal_record(b);
  ASSERT_TRUE(va && vb);
  // The blob arrives once as a byte string and once as an array, and the whole records have to be
  // equal, so the decoded value keeps no trace of the form.
  EXPECT_EQ(*va, *vb);
  EXPECT_EQ(std::get<R::WriteChunkSnapshot>(va->body).arrow_ipc_bytes, (Bytes{1, 2, 3}));
}

// ---- schema changes ----

TEST(SchemaChangeReader, Shapes) {
  const Bytes hid = cat({t("header_id"), t(kHeader)});
  // Among the changes `kind` belongs to AddColumn alone. DropColumn and ChangeKind skip it as an
  // unknown key, so a ChangeKind with only `kind` lacks `new_kind`. A key is the same whether text
  // or byte string, which makes the second `header_id` a duplicate before its integer is read. The
  // map naming the change must have one entry, but a bare name with the payload after it is read
  // as well; with nothing after it the input just ends. Tags are accepted in front of change,
  // name, key and id, though not in front of the payload.
  const Case cases[] = {
      {"add text", cat({map(1), t("AddColumn"), map(2), hid, t("kind"), t("Text")}), "ok"},
      {"add reversed", cat({map(1), t("AddColumn"), map(2), t("kind"), t("Text"), hid}), "ok"},
      {"change to decimal",
       cat({map(1), t("ChangeKind"), map(2), hid, t("new_kind"), map(1), t("Decimal"), map(1),
            t("scale"), u(2)}),
       "ok"},
      {"drop", cat({map(1), t("DropColumn"), map(1), hid}), "ok"},
      {"arrays", cat({map(1), t("AddColumn"), arr(2), t(kHeader), t("Bool")}), "ok"},
      {"indefinite map and byte key", cat({map(1), bstr("DropColumn"), kMapIndef, hid, kBreak}),
       "ok"},
      {"drop with kind",
       cat({map(1), t("DropColumn"), map(2), t("kind"), map(1), t("a"), arr(1), u(1), hid}), "ok"},
      {"change with kind", cat({map(1), t("ChangeKind"), map(2), hid, t("kind"), t("Text")}),
       "missing field `new_kind`"},
      {"empty payload map", cat({map(1), t("ChangeKind"), map(0)}), "missing field `header_id`"},
      {"add with kind only", cat({map(1), t("AddColumn"), map(1), t("kind"), t("Text")}),
       "missing field `header_id`"},
      {"add with header only", cat({map(1), t("AddColumn"), map(1), hid}), "missing field `kind`"},
      {"header twice text and bytes",
       cat({map(1), t("DropColumn"), map(2), hid, bstr("header_id"), u(1)}),
       "duplicate field `header_id`"},
      {"kind twice",
       cat({map(1), t("AddColumn"), map(3), hid, t("kind"), t("Text"), t("kind"), u(1)}),
       "duplicate field `kind`"},
      {"drop empty array", cat({map(1), t("DropColumn"), arr(0)}),
       "invalid length 0, expected struct variant ColumnSchemaChange::DropColumn with 1 element"},
      {"add one element", cat({map(1), t("AddColumn"), arr(1), t(kHeader)}),
       "invalid length 1, expected struct variant ColumnSchemaChange::AddColumn with 2 elements"},
      {"change indefinite one", cat({map(1), t("ChangeKind"), kArrIndef, t(kHeader), kBreak}),
       "invalid length 1, expected struct variant ColumnSchemaChange::ChangeKind with 2 elements"},
      {"lower-case name", cat({map(1), t("addColumn"), map(0)}),
       "unknown variant `addColumn`, expected one of `AddColumn`, `DropColumn`, `ChangeKind`"},
      {"integer key", cat({map(1), u(0), map(0)}),
       "invalid type: integer `0`, expected str or bytes"},
      {"map of two", map(2), "invalid type: map, expected enum"},
      {"array", arr(1), "invalid type: sequence, expected enum"},
      {"bytes", bstr("DropColumn"), "invalid type: bytes, expected enum"},
      {"null payload", cat({map(1), t("DropColumn"), kNull}),
       "invalid type: Option value, expected struct variant ColumnSchemaChange::DropColumn"},
      {"false payload", cat({map(1), t("DropColumn"), h("F4")}),
       "invalid type: boolean `false`, expected struct variant ColumnSchemaChange::DropColumn"},
      {"tags in front of change, name, key, id",
       cat({h("C6"), map(1), h("C6"), t("DropColumn"), map(1), h("C6"), t("header_id"), h("C6"),
            t(kHeader)}),
       "ok"},
      {"tag in front of the payload", cat({map(1), t("AddColumn"), h("C6"), map(0)}),
       "invalid type: enum, expected struct variant ColumnSchemaChange::AddColumn"},
      {"bare drop then payload", cat({t("DropColumn"), map(1), hid}), "ok"},
      {"bare drop at the end", t("DropColumn"), kIo},
      {"integer 5 payload", cat({map(1), t("DropColumn"), u(5)}),
       "invalid type: integer `5`, expected struct variant ColumnSchemaChange::DropColumn"},
  };
  run_table(cases, codec::cbor_read_schema_change);

  const Bytes r_in = cat({map(1), t("AddColumn"), arr(3), t(kHeader), t("Bool"), u(9)});
  CborReader r(r_in);
  auto v = codec::cbor_read_schema_change(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v,
            (ColumnSchemaChange{ColumnSchemaChange::AddColumn{header(), ColumnKind::boolean()}}));
  EXPECT_EQ(outcome(platform::cbor::read_u64(r)), "ok");  // the surplus element is next
}

// ---- column kinds ----

TEST(ColumnKindReader, Shapes) {
  const std::string names = "one of `Bool`, `Decimal`, `Timestamp`, `Text`, `Encoded`";
  // Kinds without a payload are read from a bare name or from a one-entry map with null. A Decimal
  // scale is an int8: -128 and 127 pass, while for 128 and -129 the refusal names the value and
  // the type. 2^63 gets another text, as it is already too large for a signed 64-bit integer. C2
  // 43 00 00 05 is a bignum holding 5 and passes. A repeated `scale` is refused at the key, so the
  // text behind the second one causes no type error. The simple value F0 and the break byte have
  // refusals of their own.
  const Case cases[] = {
      {"bare Bool", t("Bool"), "ok"},
      {"bare Encoded", t("Encoded"), "ok"},
      {"map Timestamp", cat({map(1), t("Timestamp"), kNull}), "ok"},
      {"byte key Text", cat({map(1), bstr("Text"), kNull}), "ok"},
      {"decimal map", cat({map(1), t("Decimal"), map(1), t("scale"), u(2)}), "ok"},
      {"decimal array", cat({map(1), t("Decimal"), arr(1), u(2)}), "ok"},
      {"decimal indefinite map", cat({map(1), t("Decimal"), kMapIndef, t("scale"), u(2), kBreak}),
       "ok"},
      {"decimal indefinite array", cat({map(1), t("Decimal"), kArrIndef, u(2), kBreak}), "ok"},
      {"scale -128", cat({map(1), t("Decimal"), arr(1), i(-128)}), "ok"},
      {"scale 127", cat({map(1), t("Decimal"), arr(1), u(127)}), "ok"},
      {"scale 128", cat({map(1), t("Decimal"), arr(1), u(128)}),
       "invalid value: integer `128`, expected i8"},
      {"scale -129", cat({map(1), t("Decimal"), arr(1), i(-129)}),
       "invalid value: integer `-129`, expected i8"},
      {"scale 300", cat({map(1), t("Decimal"), map(1), t("scale"), u(300)}),
       "invalid value: integer `300`, expected i8"},
      {"scale 2^63", cat({map(1), t("Decimal"), arr(1), h("1B 80 00 00 00 00 00 00 00")}),
       "integer too large"},
      {"scale as bignum 00 00 05", cat({map(1), t("Decimal"), arr(1), h("C2 43 00 00 05")}), "ok"},
      {"other keys around scale",
       cat({map(1), t("Decimal"), map(3), t("a"), map(1), u(1), arr(0), t("scale"), u(2), t("b"),
            u(1)}),
       "ok"},
      {"no scale", cat({map(1), t("Decimal"), map(0)}), "missing field `scale`"},
      {"scale twice", cat({map(1), t("Decimal"), map(2), t("scale"), u(1), t("scale"), t("x")}),
       "duplicate field `scale`"},
      {"empty array", cat({map(1), t("Decimal"), arr(0)}),
       "invalid length 0, expected struct variant ColumnKind::Decimal with 1 element"},
      {"lower-case", t("bool"), "unknown variant `bool`, expected " + names},
      {"Float", t("Float"), "unknown variant `Float`, expected " + names},
      {"integer kind", u(1), "invalid type: integer `1`, expected enum"},
      {"map of two", map(2), "invalid type: map, expected enum"},
      {"indefinite map", cat({kMapIndef, t("Bool"), kNull, kBreak}),
       "invalid type: map, expected enum"},
      {"bytes kind", bstr("Bool"), "invalid type: bytes, expected enum"},
      {"integer key", cat({map(1), u(1), kNull}),
       "invalid type: integer `1`, expected str or bytes"},
      {"decimal integer payload", cat({map(1), t("Decimal"), u(2)}),
       "invalid type: integer `2`, expected struct variant ColumnKind::Decimal"},
      {"decimal null payload", cat({map(1), t("Decimal"), kNull}),
       "invalid type: Option value, expected struct variant ColumnKind::Decimal"},
      {"decimal tagged payload", cat({map(1), t("Decimal"), h("C6"), map(1), t("scale"), u(1)}),
       "invalid type: enum, expected struct variant ColumnKind::Decimal"},
      {"decimal simple payload", cat({map(1), t("Decimal"), h("F0")}),
       "invalid type: simple, expected known simple value"},
      {"decimal break payload", cat({map(1), t("Decimal"), kBreak}),
       "invalid type: break, expected non-break"},
      {"tags everywhere",
       cat({h("C6"), map(1), h("C6"), t("Decimal"), map(1), h("C6"), t("scale"), h("C6"), u(4)}),
       "ok"},
      {"bare Decimal then payload", cat({t("Decimal"), map(1), t("scale"), u(4)}), "ok"},
      {"bare Decimal at the end", t("Decimal"), kIo},
  };
  run_table(cases, codec::cbor_read_column_kind);

  const Bytes r_in = cat({map(1), t("Decimal"), arr(2), i(-3), u(7)});
  CborReader r(r_in);
  // The array claims two elements, one more than Decimal has, and the scale must come from the
  // first.
  EXPECT_EQ(*codec::cbor_read_column_kind(r), ColumnKind::decimal(-3));
  EXPECT_EQ(*platform::cbor::read_u64(r), 7u);  // the second element is left for the caller
  const Bytes n_in = cat({map(1), t("Bool"), kNull});
  CborReader n(n_in);
  // One byte of map head and five for the name make 6, which is where the null stands.
  EXPECT_EQ(*codec::cbor_read_column_kind(n), ColumnKind::boolean());
  EXPECT_EQ(n.offset(), 6u);  // the entry's value is the caller's next item
}

// ---- how a reader's error reaches the user ----

TEST(ColumnRecordReader, MissingEntryIdThroughTheCodec) {
  // The map holds the sheet and the time, so `entry_id` alone is missing. Through `decode_record`
  // the message gains a prefix and the printed form `Semantic(None, ...)`, which `outcome` strips
  // for the tables; None stands for the absent offset.
  const Bytes payload =
      cat({h("F1 D0 01"), rec("SoftDelete", cat({map(2), sid(), t("at_micros"), u(1)}))});
  auto r = codec::decode_record(payload);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "CBOR decode failed: Semantic(None, \"missing field `entry_id`\")");
}

}  // namespace
}  // namespace quorvex::columnar
