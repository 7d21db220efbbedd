// Sheets in their stored form: the written bytes, defaults of missing fields, the printed reader
// errors, the nesting boundaries of computed columns and row filters, the writer's refusal of
// what would not read back, and round trips of random sheets.
#include <gtest/gtest.h>

#include "record_test_util.hpp"
#include "sheet/meta/sheet_codec.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;

// The numbers differ so that a field read into the wrong place changes the result of the
// comparisons.
const SheetId kSheet = id_of<SheetId>(1);
const types::WorkspaceId kWs = id_of<types::WorkspaceId>(2);
const HeaderId kPk = id_of<HeaderId>(3);
const UserId kUser = id_of<UserId>(4);

// Fields not set here keep the defaults of Sheet. They must agree with required_keys() below,
// whose bytes are expected to read back as exactly this sheet. The primary key names a header
// although the header list is empty: the codec accepts that, so these tests need no header.
Sheet minimal_sheet() {
  Sheet s;
  s.id = kSheet;
  s.workspace_id = kWs;
  s.name = "S";
  s.primary_key_header_id = kPk;
  s.created_by = kUser;
  return s;
}

// The nine keys a stored sheet must hold.
MapDoc required_keys() {
  // In CBOR, 80 is an empty array and 00 is the integer zero, so the times are zero and the sheet
  // has no headers. Tests start from this document and then set, add or erase keys.
  return MapDoc{{"id", id_item(kSheet)},
                {"workspace_id", id_item(kWs)},
                {"name", txt("S")},
                {"headers", hex("80")},
                {"primary_key_header_id", id_item(kPk)},
                {"created_at", hex("00")},
                {"updated_at", hex("00")},
                {"created_by", id_item(kUser)},
                {"schema_version", hex("00")}};
}

// A failed write is recorded with EXPECT and yields empty bytes, because the ASSERT macros can
// only be used in functions that return void.
Bytes written(const Sheet& s) {
  auto out = meta::cbor_write_sheet(s);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? *out : Bytes{};
}

// Gives "ok" for input that reads and the printed error otherwise, so that error cases can be
// compared as plain strings.
std::string read_sheet(const Bytes& in) { return read_printed(in, meta::cbor_read_sheet); }

// Takes the bare CBOR item. Output of written() starts with three more bytes, so callers pass it
// through item_of first. After a failed read the returned default sheet lets the test continue,
// with the failure already recorded.
Sheet read_sheet_ok(const Bytes& in) {
  auto s = meta::read_sheet_item(in);
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return s ? *s : Sheet{};
}

TEST(SheetCbor, WrittenBytes) {
  auto out = written(minimal_sheet());
  // After the three leading bytes, B3 opens a map of 19 entries: the nine required keys, three
  // optional ones and the seven in the tail below. Then come the key "id" (62 69 64) and 78 1E,
  // the header of a 30-byte text. That makes 3 + 1 + 3 + 2 = 9 bytes before the id text, and 30
  // zero bytes hold its place.
  auto prefix =
      cat({hex("F1 D0 01 B3 62 69 64 78 1E"), Bytes(30), txt("workspace_id"), hex("78 1D")});
  auto sht = kSheet.to_string();
  // Offset 9 is where the placeholder starts. The id text must be exactly 30 bytes long, or it
  // would leave zeros behind or run over the next key.
  std::copy(sht.begin(), sht.end(), prefix.begin() + 9);
  EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + prefix.size())), to_hex(prefix));
  // The last seven fields in the order they are written, with their defaults: A0 is an empty map
  // and F4 is false. Comparing from the end keeps this check independent of the fields in between.
  auto tail =
      cat({txt("aggregates"), hex("A0"), txt("aggregate_stamps"), hex("A0"), txt("row_formula_abi"),
           hex("00"), txt("kind"), txt("normal"), txt("write_mode"), txt("strong"),
           txt("mutation_policy"), txt("mutable"), txt("internal"), hex("F4")});
  EXPECT_EQ(to_hex(Bytes(out.end() - static_cast<ptrdiff_t>(tail.size()), out.end())),
            to_hex(tail));
  // Empty optional fields are written as an explicit null (F6) and not left out, so the map still
  // has 19 entries.
  for (const char* key : {"description", "created_task_id", "deleted_at"})
    EXPECT_TRUE(contains(out, cat({txt(key), hex("F6")}))) << key;
  EXPECT_EQ(read_sheet_ok(item_of(out)), minimal_sheet());

  auto s = minimal_sheet();
  // Times are stored as whole microseconds since 1970. The start of 2024 is 1704067200 seconds, or
  // 1704067200000000 microseconds, which is 00060DD710212000 in hex. One microsecond before 1970
  // is -1, which CBOR writes as the single byte 20.
  s.created_at = *types::DateTime::from_civil(2024, 1, 1);
  s.updated_at = micros(-1);
  out = written(s);
  EXPECT_TRUE(contains(out, cat({txt("created_at"), hex("1B 00 06 0D D7 10 21 20 00")})));
  EXPECT_TRUE(contains(out, cat({txt("updated_at"), hex("20")})));

  // The stamp has epoch 7, one column version and abi 1. A column version is keyed by a sheet and
  // header pair, so its map key is itself a two-element array (82) followed by the version 9.
  s.aggregate_stamps[kPk] = AggregateStamp{7, {{{kSheet, kPk}, 9}}, 1};
  s.write_mode = WriteMode::Ingest;
  s.mutation_policy = MutationPolicy::AppendOnly;
  s.internal = true;
  out = written(s);
  EXPECT_TRUE(
      contains(out, cat({txt("aggregate_stamps"), hex("A1"), id_item(kPk), hex("A3"), txt("epoch"),
                         hex("07"), txt("column_versions"), hex("A1 82"), id_item(kSheet),
                         id_item(kPk), hex("09"), txt("abi"), hex("01")})));
  EXPECT_TRUE(contains(out, cat({txt("write_mode"), txt("ingest"), txt("mutation_policy"),
                                 txt("append_only"), txt("internal"), hex("F5")})));
  EXPECT_EQ(read_sheet_ok(item_of(out)), s);
}

TEST(SheetCbor, DefaultsAndAcceptedShapes) {
  EXPECT_EQ(read_sheet_ok(required_keys().bytes()), minimal_sheet());
  // Both null (F6) and undefined (F7) read as an absent optional value.
  EXPECT_EQ(read_sheet_ok(required_keys()
                              .set("description", hex("F7"))
                              .set("created_task_id", hex("F6"))
                              .set("deleted_at", hex("F7"))
                              .bytes()),
            minimal_sheet());
  // The self-described tag in front, bytes after the item, headers as an empty byte string.
  EXPECT_EQ(read_sheet_ok(cat({hex("D9 D9 F7"), required_keys().set("headers", hex("40")).bytes(),
                               hex("FF 00")})),
            minimal_sheet());
  // A key that is only a prefix of a field name, or differs in case, names no field.
  EXPECT_EQ(read_sheet_ok(required_keys()
                              .add("primary_key_head", txt("x"))
                              .add("Name", hex("A1 61 61 80"))
                              .bytes()),
            minimal_sheet());
  // Repeated keys in the aggregate maps keep the later value.
  auto h = id_item(kPk);
  // Each map announces two entries (A2) and uses the same key twice. This leniency holds for maps
  // keyed by ids only; a repeated field name such as "name" or "epoch" is an error in ReadErrors
  // below.
  auto s = read_sheet_ok(
      required_keys()
          .set("aggregates", cat({hex("A2"), h, txt("empty"), h, variant("bool", hex("F5"))}))
          .set("aggregate_stamps",
               cat({hex("A2"), h, MapDoc{{"abi", hex("01")}}.bytes(), h,
                    MapDoc{{"abi", hex("02")},
                           {"column_versions", cat({hex("A2 82"), id_item(kSheet), h, hex("01 82"),
                                                    id_item(kSheet), h, hex("05")})}}
                        .bytes()}))
          .bytes());
  EXPECT_EQ(s.aggregates.at(kPk), types::CellValue::boolean(true));
  // The epoch is 0 because neither stamp stores one, and the column version is 5 because the
  // second entry for the same pair replaces 1.
  EXPECT_EQ(s.aggregate_stamps.at(kPk), (AggregateStamp{0, {{{kSheet, kPk}, 5}}, 2}));
  // A stamp holding only "abi" has epoch 0 and no column versions.
  auto only_abi = read_sheet_ok(
      required_keys()
          .set("aggregate_stamps", cat({hex("A1"), h, MapDoc{{"abi", hex("03")}}.bytes()}))
          .bytes());
  EXPECT_EQ(only_abi.aggregate_stamps.at(kPk), (AggregateStamp{0, {}, 3}));
  // Read in another order with an unknown key, then written back in the declared order.
  auto messy = required_keys().reverse().add("legacy", hex("82 01 02")).bytes();
  // Comparing bytes, not sheets, shows that the writer's order does not depend on the input and
  // that the unknown key, with its whole array value, is not carried over.
  EXPECT_EQ(to_hex(written(read_sheet_ok(messy))), to_hex(written(minimal_sheet())));
  // A derived kind without "key_header_ids".
  auto derived = read_sheet_ok(
      required_keys()
          .set("kind",
               variant(
                   "derived",
                   MapDoc{{"key_header_id", h},
                          {"transform",
                           variant("union",
                                   MapDoc{{"sources", hex("80")}, {"columns", hex("80")}}.bytes())}}
                       .bytes()))
          .bytes());
  EXPECT_EQ(derived.kind, (SheetKind{DerivedSpec{{DerivedTransform::Union{}}, kPk, {}}}));
}

TEST(SheetCbor, ReadErrors) {
  // This copies a pointer to the function, not a document, so each req() call builds a fresh one
  // and no row sees another row's edits.
  auto req = required_keys;
  // This input and the one with the bad name are kept in variables because their expected errors
  // are worked out from positions in the same bytes.
  auto internal_one = req().set("internal", hex("01")).bytes();
  auto cut_short = req().bytes();
  // Without its last byte the item is unfinished, which gives the same read error as empty input.
  cut_short.pop_back();
  // 62 announces two bytes of text, but 28 cannot follow the lead byte C3 in UTF-8.
  auto name_bad_utf8 = req().set("name", hex("62 C3 28")).bytes();
  // Finds the offset of the value of "name", the position the syntax error must report. The search
  // uses the encoded key, length byte included, and adding its size lands on the 62 that starts
  // the value.
  auto name_at = [&] {
    auto key = txt("name");
    auto it = std::search(name_bad_utf8.begin(), name_bad_utf8.end(), key.begin(), key.end());
    return static_cast<size_t>(it - name_bad_utf8.begin()) + key.size();
  }();
  // Most rows change a valid document in one place. With both headers and schema_version gone,
  // headers is reported, as it comes first in field order. A byte string is read as a list of
  // integers, so 41 01 fails on the integer 1 while the empty 40 in the test above gives no
  // headers. The time 8458000000000000000 still fits a signed 64-bit integer and fails as a date,
  // whereas 2^63 already fails as an integer. A null inside a tag (C6 F6) no longer counts as
  // absent.
  struct Case {
    std::string name;
    Bytes in;
    std::string printed;
  } cases[] = {
      {"no created_by", req().erase("created_by").bytes(), sem("missing field `created_by`")},
      {"no headers and schema_version", req().erase("schema_version").erase("headers").bytes(),
       sem("missing field `headers`")},
      {"name twice", req().add("name", txt("S")).bytes(), sem("duplicate field `name`")},
      {"an array", array_of({}), sem("invalid type: sequence, expected map")},
      {"headers bytes", req().set("headers", hex("41 01")).bytes(),
       sem("invalid type: integer `1`, expected struct Header")},
      {"header a text", req().set("headers", array_of({txt("h")})).bytes(),
       sem("invalid type: string, expected map")},
      {"header without hidden display",
       req().set("headers", array_of({MapDoc{{"display", hex("A0")}}.bytes()})).bytes(),
       sem("missing field `hidden`")},
      {"derived transform empty",
       req()
           .set("kind",
                variant("derived", MapDoc{{"transform", variant("dedupe", hex("A0"))}}.bytes()))
           .bytes(),
       sem("missing field `source_sheet_id`")},
      {"derived without key header",
       req()
           .set("kind", variant("derived",
                                MapDoc{{"transform", variant("union", MapDoc{{"sources", hex("80")},
                                                                             {"columns", hex("80")}}
                                                                          .bytes())}}
                                    .bytes()))
           .bytes(),
       sem("missing field `key_header_id`")},
      {"kind map of two", req().set("kind", hex("A2 61 61 00 61 62 00")).bytes(),
       sem("invalid type: map, expected enum")},
      {"kind Normal", req().set("kind", txt("Normal")).bytes(),
       sem("unknown variant `Normal`, expected `normal` or `derived`")},
      {"internal 1", internal_one, bool_error_after(internal_one, "internal")},
      {"schema_version 2^32", req().set("schema_version", uint_item(4294967296)).bytes(),
       sem("invalid value: integer `4294967296`, expected u32")},
      {"schema_version -1", req().set("schema_version", hex("20")).bytes(),
       sem("unexpected negative integer")},
      {"row_formula_abi a text", req().set("row_formula_abi", txt("0")).bytes(),
       sem("invalid type: string, expected integer")},
      {"write_mode Ingest", req().set("write_mode", txt("Ingest")).bytes(),
       sem("unknown variant `Ingest`, expected `strong` or `ingest`")},
      {"mutation_policy frozen", req().set("mutation_policy", txt("frozen")).bytes(),
       sem("unknown variant `frozen`, expected one of `mutable`, `append_only`, `system_managed`")},
      {"column version key of one",
       req()
           .set("aggregate_stamps",
                cat({hex("A1"), id_item(kPk),
                     MapDoc{{"column_versions", cat({hex("A1 81"), id_item(kSheet), hex("01")})}}
                         .bytes()}))
           .bytes(),
       sem("invalid length 1, expected a tuple of size 2")},
      {"stamp epoch twice",
       req()
           .set("aggregate_stamps",
                cat({hex("A1"), id_item(kPk),
                     MapDoc{{"epoch", hex("00")}, {"epoch", hex("00")}}.bytes()}))
           .bytes(),
       sem("duplicate field `epoch`")},
      {"stamp a list",
       req().set("aggregate_stamps", cat({hex("A1"), id_item(kPk), hex("80")})).bytes(),
       sem("invalid type: sequence, expected map")},
      {"aggregates a list", req().set("aggregates", hex("80")).bytes(),
       sem("invalid type: sequence, expected map")},
      {"created_at a text", req().set("created_at", txt("2024-01-01T00:00:00Z")).bytes(),
       sem("invalid type: string, expected integer")},
      {"created_at year 270000",
       req().set("created_at", uint_item(8'458'000'000'000'000'000u)).bytes(),
       sem("value is not a legal timestamp: 8458000000000000000")},
      {"created_at 2^63", req().set("created_at", hex("1B 80 00 00 00 00 00 00 00")).bytes(),
       sem("integer too large")},
      {"created_task_id tagged null", req().set("created_task_id", hex("C6 F6")).bytes(),
       sem("invalid type: null, expected string")},
      {"key of 4097 bytes", req().add(std::string(4097, 'k'), hex("00")).bytes(),
       sem("invalid type: string, expected str or bytes")},
      {"name not UTF-8", name_bad_utf8, "Syntax(" + std::to_string(name_at) + ")"},
      {"empty", Bytes{}, cbor::CborReadError::io().message()},
      {"cut short", cut_short, cbor::CborReadError::io().message()},
  };
  for (const auto& c : cases) EXPECT_EQ(read_sheet(c.in), c.printed) << c.name;
  // A key of 4096 bytes is compared normally (and skipped).
  EXPECT_EQ(read_sheet(req().add(std::string(4096, 'k'), hex("00")).bytes()), "ok");
}

// A computed chain of `depth` levels ending in `last`.
HeaderMeta computed_chain(int depth, HeaderMeta last) {
  // Builds from the inside out, so depth 0 returns the last type unwrapped and depth 2 gives a
  // computed type holding a computed type holding it.
  HeaderMeta m = std::move(last);
  for (int i = 0; i < depth; ++i) m = HeaderMeta{ComputedMeta{std::move(m)}};
  return m;
}

// The single header carries the id kPk, so it is also the sheet's primary key.
Sheet sheet_with_meta(HeaderMeta m) {
  auto s = minimal_sheet();
  Header h;
  h.id = kPk;
  h.meta = std::move(m);
  s.headers.push_back(std::move(h));
  return s;
}

// With zero rounds the filter stays at its default, and each round wraps it in one more `not`. The
// sheet names itself as the source of its select, which the codec does not check.
Sheet sheet_with_filter(int nots) {
  SelectFilter f;
  for (int i = 0; i < nots; ++i) f = SelectFilter{SelectFilter::Not{std::move(f)}};
  auto s = minimal_sheet();
  s.kind = SheetKind{DerivedSpec{{DerivedTransform::Select{kSheet, std::move(f), {}}}, kPk, {}}};
  return s;
}

// `stored` with `extra` inserted right after the first `key` text.
Bytes insert_after(const Bytes& stored, std::string_view key, const Bytes& extra) {
  // The key must occur in the stored bytes, because the end position is computed without testing
  // whether the search succeeded. Only the first occurrence is used.
  auto k = txt(key);
  auto it = std::search(stored.begin(), stored.end(), k.begin(), k.end()) + k.size();
  Bytes out(stored.begin(), it);
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), it, stored.end());
  return out;
}

TEST(SheetCbor, NestingBoundaries) {
  const std::string kTooDeep = "RecursionLimitExceeded";
  // Turns a write into one string, so that an unexpected success shows up as "written" and not as
  // a missing error.
  auto refused = [](const Sheet& s) {
    auto out = meta::cbor_write_sheet(s);
    return out ? std::string("written") : out.error().message();
  };
  // The opening bytes of one computed layer: two maps of one entry each. Inserted before an
  // existing type, they make that type the innermost value, so the result is still well-formed but
  // two levels deeper. With three levels above, 126 layers around bool reach 3 + 2 * 126 = 255
  // levels.
  const auto computed = cat({hex("A1"), txt("computed"), hex("A1"), txt("return_type")});
  // Inside a sheet (its map, the headers array and the header map take three levels), a chain
  // of 125 computed types ending in text reads, 126 do not; ending in bool, 126 and 127.
  for (auto [last, deepest] :
       {std::pair{HeaderMeta{TextMeta{}}, 125}, std::pair{HeaderMeta{BoolMeta{}}, 126}}) {
    auto ok = written(sheet_with_meta(computed_chain(deepest, last)));
    EXPECT_EQ(read_sheet_ok(item_of(ok)), sheet_with_meta(computed_chain(deepest, last)));
    // The extra layer is spliced into stored bytes because the writer refuses to produce such a
    // sheet, as the next check shows. This way the reader's own limit is tested too.
    EXPECT_EQ(meta::read_sheet_item(insert_after(item_of(ok), "meta", computed)).error().message(),
              kTooDeep);
    EXPECT_EQ(
        refused(sheet_with_meta(computed_chain(deepest + 1, last))),
        "CBOR encode failed: sheet " + kSheet.to_string() + " would not read back: " + kTooDeep);
  }
  // Five levels stand above a select filter's root (the sheet, its kind, the derived spec, the
  // transform and the select body): 250 nested `not` around `all` read, 251 do not.
  auto ok = written(sheet_with_filter(250));
  EXPECT_EQ(read_sheet_ok(item_of(ok)), sheet_with_filter(250));
  // A `not` adds a single map, so 250 of them below five levels also reach 255, and the one
  // inserted here is the 251st.
  EXPECT_EQ(meta::read_sheet_item(insert_after(item_of(ok), "filter", cat({hex("A1"), txt("not")})))
                .error()
                .message(),
            kTooDeep);
  EXPECT_EQ(refused(sheet_with_filter(251)), "CBOR encode failed: sheet " + kSheet.to_string() +
                                                 " would not read back: " + kTooDeep);
  // Far beyond any reader's budget the writer refuses before writing anything.
  EXPECT_EQ(refused(sheet_with_meta(computed_chain(5000, HeaderMeta{BoolMeta{}}))),
            "CBOR encode failed: sheet " + kSheet.to_string() +
                " nests deeper than a reader accepts (256 levels)");
  // At this depth the message names a fixed limit of 256 levels and no longer quotes a reader
  // error, which tells the early refusal apart from the check by reading back.
  EXPECT_EQ(refused(sheet_with_filter(5000)),
            "CBOR encode failed: sheet " + kSheet.to_string() +
                " nests deeper than a reader accepts (256 levels)");
  // A json default value nested deeper than the JSON reader takes.
  nlohmann::json deep = 1;
  // Wraps the number 1 in 128 arrays. json::array is used because plain braces around a single
  // json value may be taken as a copy, not as an array. The error's column 128 is the position of
  // the 128th opening bracket.
  for (int i = 0; i < 128; ++i) deep = nlohmann::json::array({deep});
  auto s = sheet_with_meta(HeaderMeta{JsonMeta{}});
  s.headers[0].default_value = types::CellValue::json(deep);
  EXPECT_EQ(refused(s), "CBOR encode failed: sheet " + kSheet.to_string() +
                            " would not read back: Semantic(None, \"recursion limit exceeded at "
                            "line 1 column 128\")");
}

TEST(SheetCbor, TextsThatAreNotUtf8AreNotStored) {
  auto s = minimal_sheet();
  s.name = "\xC3\x28";
  auto out = meta::cbor_write_sheet(s);
  // The test must stop here if the write succeeded, as there would be no error to look at below.
  ASSERT_FALSE(out);
  // The kind is that of a failed encode although the text quotes a read error, so callers of the
  // writer see a write failure.
  EXPECT_EQ(out.error().kind(), store::CodecError::Kind::CborEncode);
  // Only the start of the read error is matched, since the offset after it depends on the layout
  // of the sheet.
  EXPECT_NE(out.error().message().find("would not read back: Syntax("), std::string::npos);
}

TEST(SheetCbor, RandomRoundTrips) {
  RandomModel rnd(11);
  for (int i = 0; i < 500; ++i) {
    const Sheet s = rnd.sheet();
    auto out = written(s);
    // A wrong start ends the test at once, because item_of in the next line relies on the usual
    // leading bytes.
    ASSERT_EQ(Bytes(out.begin(), out.begin() + 3), hex("F1 D0 01"));
    // The written bytes are printed on failure, so a sheet that does not survive the round trip
    // can be examined from the log.
    EXPECT_EQ(read_sheet_ok(item_of(out)), s) << to_hex(out);
  }
}

}  // namespace
}  // namespace quorvex::sheet
