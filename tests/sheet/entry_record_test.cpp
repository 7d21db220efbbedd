// Rows and index lists in their stored form: written bytes, absent and defaulted fields, the
// printed reader errors, the writer's refusals, and round trips of random rows.
#include <gtest/gtest.h>

#include "record_test_util.hpp"
#include "sheet/meta/entry_codec.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using meta::CborWriter;

// Fixed ids shared by the tests below. The number of kH1 is lower than that of kH2, and the check
// on cell order relies on this.
const types::EntryId kEntry = id_of<types::EntryId>(1);
const SheetId kSheet = id_of<SheetId>(2);
const types::WorkspaceId kWs = id_of<types::WorkspaceId>(3);
const HeaderId kH1 = id_of<HeaderId>(4);
const HeaderId kH2 = id_of<HeaderId>(5);

// Sets the three ids and leaves the rest at their defaults. It is the expected result when a
// record carries nothing beyond required_keys, so the two must be changed together.
Entry minimal_entry() {
  Entry e;
  e.id = kEntry;
  e.sheet_id = kSheet;
  e.workspace_id = kWs;
  return e;
}

// Builds the smallest map that the reader accepts. created_by, updated_by, deleted_at and
// derived_key are left out because they may be absent. Each call returns a new map, so a case can
// edit its own copy.
MapDoc required_keys() {
  return MapDoc{{"id", id_item(kEntry)},        {"sheet_id", id_item(kSheet)},
                {"workspace_id", id_item(kWs)}, {"values", hex("A0")},
                {"created_at", hex("00")},      {"updated_at", hex("00")},
                {"revision", hex("00")}};
}

// The stored value: the envelope, then the entry's map.
Bytes stored(const Entry& e) {
  Bytes out;
  meta::append_record_envelope(out);
  CborWriter w(out);
  auto res = meta::cbor_write_entry(w, e);
  EXPECT_TRUE(res) << (res ? "" : res.error().message());
  return out;
}

// Takes the entry's map without the envelope. If reading fails, it records the failure and returns
// a default entry, so the caller's comparison still runs and no empty result is dereferenced.
Entry read_entry_ok(const Bytes& in) {
  auto e = meta::read_entry_item(in);
  EXPECT_TRUE(e) << (e ? "" : e.error().message());
  return e ? *e : Entry{};
}

TEST(EntryCbor, WrittenBytes) {
  // AB opens a map of eleven pairs. The writer puts out every field in a fixed order, with null
  // (F6) for an unset one, although the reader would accept its absence.
  auto out = stored(minimal_entry());
  EXPECT_EQ(to_hex(out),
            to_hex(cat({hex("F1 D0 01 AB"), txt("id"),           id_item(kEntry), txt("sheet_id"),
                        id_item(kSheet),    txt("workspace_id"), id_item(kWs),    txt("values"),
                        hex("A0"),          txt("created_at"),   hex("00"),       txt("created_by"),
                        hex("F6"),          txt("updated_at"),   hex("00"),       txt("updated_by"),
                        hex("F6"),          txt("revision"),     hex("00"),       txt("deleted_at"),
                        hex("F6"),          txt("derived_key"),  hex("F6")})));
  EXPECT_EQ(read_entry_ok(item_of(out)), minimal_entry());

  auto e = minimal_entry();
  // The higher header is inserted first, so the ascending order checked below can't be an effect
  // of insertion order.
  e.values[kH2] = types::CellValue::text("b");
  e.values[kH1] = types::CellValue::boolean(true);
  e.created_at = micros(-1);
  // Times are stored as whole microseconds: 123456789 ns becomes 123456, which is 1E240 in hex,
  // and the last 789 ns are dropped.
  e.updated_at = *types::DateTime::from_unix(0, 123456789);
  // The largest unsigned 64-bit number. It must come out as a full eight-byte integer and not turn
  // negative.
  e.revision = 18446744073709551615u;
  e.derived_key = "k";
  out = stored(e);
  // Cells in ascending header order.
  EXPECT_TRUE(contains(out, cat({txt("values"), hex("A2"), id_item(kH1), variant("bool", hex("F5")),
                                 id_item(kH2), variant("text", txt("b"))})));
  // One microsecond before the epoch is the CBOR integer -1, the single byte 20.
  EXPECT_TRUE(contains(out, cat({txt("created_at"), hex("20")})));
  EXPECT_TRUE(contains(out, cat({txt("updated_at"), hex("1A 00 01 E2 40")})));
  EXPECT_TRUE(contains(out, cat({txt("revision"), hex("1B FF FF FF FF FF FF FF FF")})));
  auto back = read_entry_ok(item_of(out));
  // The read time has lost its nanoseconds. After this check the original time is put back, so
  // that one comparison can cover the other fields.
  EXPECT_EQ(back.updated_at, micros(123456));
  back.updated_at = e.updated_at;
  EXPECT_EQ(back, e);
}

TEST(EntryCbor, AbsentFieldsAndAcceptedShapes) {
  EXPECT_EQ(read_entry_ok(required_keys().bytes()), minimal_entry());
  // Null (F6) and undefined (F7) both read as an absent optional field.
  EXPECT_EQ(read_entry_ok(required_keys()
                              .set("created_by", hex("F7"))
                              .set("updated_by", hex("F6"))
                              .set("deleted_at", hex("F6"))
                              .set("derived_key", hex("F7"))
                              .bytes()),
            minimal_entry());
  // Fields may come in any order, and an unknown key is skipped along with its value, here a map
  // nested in a map.
  EXPECT_EQ(read_entry_ok(required_keys().reverse().add("x", hex("A1 61 61 A1 61 62 80")).bytes()),
            minimal_entry());
  // Tags in front of the entry and of its cell map; a header named twice keeps the later value.
  auto e = read_entry_ok(
      cat({hex("D9 D9 F7"), required_keys()
                                .set("values", cat({hex("C6 A2"), id_item(kH1), txt("empty"),
                                                    id_item(kH1), variant("text", txt("2"))}))
                                .bytes()}));
  // The cell map announces two pairs with the same header, and one cell remains. This differs from
  // the entry's own fields, where a repeated name is an error, as the next test shows.
  EXPECT_EQ(e.values.size(), 1u);
  EXPECT_EQ(e.values.at(kH1), types::CellValue::text("2"));
}

TEST(EntryCbor, ReadErrors) {
  auto req = required_keys;
  // One bad input per row with the exact text expected. When sheet_id and revision are both
  // missing, sheet_id is reported. The revision beyond 64 bits is 2^64, one past the largest value
  // accepted. The created_at case fits in 64 bits but lies outside the legal dates. The last input
  // promises seven pairs and ends after the first key.
  struct Case {
    std::string name;
    Bytes in;
    std::string printed;
  } cases[] = {
      {"revision twice", req().add("revision", hex("00")).bytes(),
       sem("duplicate field `revision`")},
      {"no sheet_id and revision", req().erase("revision").erase("sheet_id").bytes(),
       sem("missing field `sheet_id`")},
      {"no values", req().erase("values").bytes(), sem("missing field `values`")},
      {"an array", array_of({}), sem("invalid type: sequence, expected map")},
      {"revision -1", req().set("revision", hex("20")).bytes(), sem("unexpected negative integer")},
      {"revision beyond 64 bits",
       req().set("revision", hex("C2 49 01 00 00 00 00 00 00 00 00")).bytes(),
       sem("integer too large")},
      {"values a list", req().set("values", hex("80")).bytes(),
       sem("invalid type: sequence, expected map")},
      {"cell key of another kind",
       req().set("values", cat({hex("A1"), id_item(kSheet), txt("empty")})).bytes(),
       sem("expected prefix `hdr_`, got `sht`")},
      {"cell value bad", req().set("values", cat({hex("A1"), id_item(kH1), txt("Text")})).bytes(),
       sem("unknown variant `Text`, expected one of `empty`, `text`, `number`, `bool`, `date`, "
           "`select`, `multi_select`, `reference`, `attachment`, `user`, `json`, `error`")},
      {"workspace of another kind", req().set("workspace_id", id_item(kSheet)).bytes(),
       sem("expected prefix `ws_`, got `sht`")},
      {"created_by of another kind", req().set("created_by", id_item(kSheet)).bytes(),
       sem("expected prefix `usr_`, got `sht`")},
      {"deleted_at a text", req().set("deleted_at", txt("x")).bytes(),
       sem("invalid type: string, expected integer")},
      {"created_at year 270000",
       req().set("created_at", uint_item(8'458'000'000'000'000'000u)).bytes(),
       sem("value is not a legal timestamp: 8458000000000000000")},
      {"derived_key an integer", req().set("derived_key", hex("01")).bytes(),
       sem("invalid type: integer `1`, expected string")},
      {"key an integer", cat({hex("A1 01 00")}),
       sem("invalid type: integer `1`, expected str or bytes")},
      {"cut short", hex("A7 62 69 64"), cbor::CborReadError::io().message()},
  };
  // Checks the printed text, not just the failure, so rewording a reader message means changing
  // this table as well.
  for (const auto& c : cases)
    EXPECT_EQ(read_printed(c.in, meta::cbor_read_entry), c.printed) << c.name;
}

TEST(EntryCbor, WriterRefusesWhatWouldNotReadBack) {
  // Reduces a write to one string: "written" on success, otherwise the error message.
  auto refusal = [](const Entry& e) {
    Bytes out;
    CborWriter w(out);
    auto res = meta::cbor_write_entry(w, e);
    return res ? std::string("written") : res.error().message();
  };
  // Starts from a plain number and wraps it 127 times, which gives exactly the deepest nesting the
  // writer allows.
  nlohmann::json deep = 1;
  for (int i = 0; i < 127; ++i) deep = nlohmann::json::array({deep});
  auto e = minimal_entry();
  e.values[kH1] = types::CellValue::json(deep);
  EXPECT_EQ(refusal(e), "written");
  // Reading the deepest value back shows that the reader's limit isn't below the writer's.
  EXPECT_EQ(read_entry_ok(item_of(stored(e))), e);
  // One more array makes 128 levels, which is refused. The message names the column and the entry
  // so that the cell can be found.
  e.values[kH1] = types::CellValue::json(nlohmann::json::array({deep}));
  EXPECT_EQ(refusal(e), "CBOR encode failed: the json value of " + kH1.to_string() + " in entry " +
                            kEntry.to_string() + " nests deeper than 127 levels");
  // Starting again from the minimal entry removes the over-deep cell, which leaves the derived key
  // as the one reason to refuse. The byte FF can't occur in UTF-8.
  e = minimal_entry();
  e.derived_key = "\xFF";
  EXPECT_EQ(refusal(e), "CBOR encode failed: the derived key of entry " + kEntry.to_string() +
                            " is not valid UTF-8");
}

// The stored form drops anything below a microsecond, so equality can hold only while the
// generator makes times on whole microseconds. A failing case prints its bytes.
TEST(EntryCbor, RandomRoundTrips) {
  RandomModel rnd(5);
  for (int i = 0; i < 2000; ++i) {
    const Entry e = rnd.entry();
    auto out = stored(e);
    EXPECT_EQ(read_entry_ok(item_of(out)), e) << to_hex(out);
  }
}

TEST(IndexListCbor, Shapes) {
  const auto a = id_of<types::EntryId>(1);
  const auto b = id_of<types::EntryId>(2);
  // The written form: an array of 30-byte id texts.
  auto written = item([&](CborWriter& w) { types::cbor_write_id_list(w, std::vector{a, b, a}); });
  // 83 opens an array of three. The repeated id is kept, and so is the order: the list isn't
  // treated as a set.
  EXPECT_EQ(to_hex(written), to_hex(cat({hex("83"), id_item(a), id_item(b), id_item(a)})));
  // An empty byte string reads as an empty list, while one with content reads as a list of
  // integers, so 41 05 fails on the integer 5. A list of open length and a tag in front are
  // accepted, and the byte 00 behind a complete list is ignored. The 9B input announces 2^64 - 1
  // ids and holds one: it must end in a read error, so the announced count can't be used to
  // reserve memory.
  struct Case {
    Bytes in;
    std::string printed;
    std::vector<types::EntryId> ids;
  } cases[] = {
      {hex("80"), "ok", {}},
      {hex("40"), "ok", {}},
      {written, "ok", {a, b, a}},
      {cat({hex("9F"), id_item(b), id_item(a), hex("FF")}), "ok", {b, a}},
      {cat({hex("C6 81"), id_item(a), hex("00")}), "ok", {a}},
      {hex("41 05"), sem("invalid type: integer `5`, expected a string"), {}},
      {hex("A0"), sem("invalid type: map, expected array"), {}},
      {cat({hex("81"), id_item(kSheet)}), sem("expected prefix `ent_`, got `sht`"), {}},
      {cat({hex("9B FF FF FF FF FF FF FF FF"), id_item(a)}),
       cbor::CborReadError::io().message(),
       {}},
      {Bytes{}, cbor::CborReadError::io().message(), {}},
  };
  for (const auto& c : cases) {
    auto ids = meta::read_entry_ids_item(c.in);
    EXPECT_EQ(ids ? std::string("ok") : ids.error().message(), c.printed) << to_hex(c.in);
    // The ids are compared only after a successful read, since a failed result has none to look
    // at.
    if (ids) {
      EXPECT_EQ(*ids, c.ids) << to_hex(c.in);
    }
  }
  // Entry and sheet lists share one layout and differ in the id prefix. Each reader must refuse
  // the other's ids, so a mixed-up key can't pass unnoticed.
  auto sheets = meta::read_sheet_ids_item(cat({hex("81"), id_item(kSheet)}));
  ASSERT_TRUE(sheets);
  EXPECT_EQ(*sheets, std::vector{kSheet});
  EXPECT_EQ(meta::read_sheet_ids_item(cat({hex("81"), id_item(a)})).error().message(),
            sem("expected prefix `sht_`, got `ent`"));
}

// Pins the debug text: an unset field prints as None, a set one as Some with the string in quotes,
// and a quote inside the string gets a backslash. Fields keep the order model, batch, actor, at.
TEST(RowWriterDebug, Layout) {
  EXPECT_EQ((RowWriter{}).debug_string(),
            "RowWriter { model: None, batch: None, actor: None, at: None }");
  EXPECT_EQ((RowWriter{"gpt \"x\"", std::nullopt, "usr_1", std::nullopt}).debug_string(),
            "RowWriter { model: Some(\"gpt \\\"x\\\"\"), batch: None, actor: Some(\"usr_1\"), at: "
            "None }");
}

}  // namespace
}  // namespace quorvex::sheet
