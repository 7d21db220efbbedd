// Conversion between sheets and column stores: column kinds, schemas, row metadata, building a
// store from entries (with the rows it refuses) and reading entries back.
#include "sheet/columnar_store.hpp"

#include <gtest/gtest.h>

#include "columnar_fixture.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using columnar::ColumnKind;
using types::CellKind;

// Wraps a meta as a computed one. Calls can be nested, and the column kind is then taken from the
// innermost meta.
HeaderMeta computed(HeaderMeta inner) { return HeaderMeta{ComputedMeta{std::move(inner)}}; }

TEST(ColumnarConversion, ColumnKindOfEveryHeaderType) {
  // A scale above 127 is clamped here rather than refused, so 200 and 4'000'000'000 both give
  // decimal(127). Refusing such precisions is left to schema_for_sheet. The doubly computed number
  // shows that wrappers are peeled off until a plain meta is reached.
  const std::vector<std::pair<HeaderMeta, ColumnKind>> cases = {
      {text_meta(), ColumnKind::text()},
      {number_meta(2), ColumnKind::decimal(2)},
      {number_meta(0), ColumnKind::decimal(0)},
      {number_meta(200), ColumnKind::decimal(127)},
      {number_meta(4'000'000'000u), ColumnKind::decimal(127)},
      {bool_meta(), ColumnKind::boolean()},
      {date_meta(), ColumnKind::timestamp()},
      {HeaderMeta{SingleSelectMeta{}}, ColumnKind::encoded()},
      {HeaderMeta{MultiSelectMeta{}}, ColumnKind::encoded()},
      {HeaderMeta{ReferenceMeta{}}, ColumnKind::encoded()},
      {HeaderMeta{AttachmentMeta{}}, ColumnKind::encoded()},
      {HeaderMeta{UserMeta{}}, ColumnKind::encoded()},
      {json_meta(), ColumnKind::encoded()},
      {computed(date_meta()), ColumnKind::timestamp()},
      {computed(computed(number_meta(5))), ColumnKind::decimal(5)},
      {auto_meta(), ColumnKind::encoded()},
  };
  for (const auto& [meta, kind] : cases) {
    EXPECT_EQ(header_meta_to_column_kind(meta), kind) << meta.name();
  }
}

TEST(ColumnarConversion, SchemaHoldsRowHeadersInOrder) {
  // The ids run 3, 1, 2 so that sheet order cannot be mistaken for id order. The Scalar header has
  // precision 200, which would be refused in a Row header, so it must be skipped before precision
  // is checked.
  Sheet s = sheet_with(1, {header(3, bool_meta()), header(1, number_meta(200), HeaderKind::Scalar),
                           header(2, text_meta())});
  auto schema = schema_for_sheet(s);
  ASSERT_TRUE(schema);
  EXPECT_EQ(*schema, (ColumnSchema{{hid(3), ColumnKind::boolean()}, {hid(2), ColumnKind::text()}}));

  // A sheet without headers gives an empty schema, not an error.
  auto empty = schema_for_sheet(sheet_with(2, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ColumnarConversion, PrecisionAboveWhatADecimalColumnHoldsIsRefused) {
  // 38 is the largest precision accepted and 39 the first one refused.
  EXPECT_TRUE(schema_for_sheet(sheet_with(1, {header(1, number_meta(38))})));
  for (const HeaderMeta& meta : {number_meta(39), number_meta(200), computed(number_meta(60))}) {
    // The bad header comes second, after a valid text header, so the message has to name the
    // offender and not simply the first column. The computed case shows that the precision is
    // checked through the wrapper.
    auto schema = schema_for_sheet(sheet_with(1, {header(1, text_meta()), header(7, meta)}));
    ASSERT_FALSE(schema) << meta.name();
    EXPECT_NE(schema.error().message().find(hid(7).to_string() + " (c7) has precision"),
              std::string::npos)
        << schema.error().message();
  }
  // The refusal reaches the build too.
  Sheet wide = sheet_with(1, {header(1, number_meta(50))});
  // No entries are passed, so the failure can come only from the schema.
  EXPECT_FALSE(build_chunked_from_entries(wide, {}, 0));
}

TEST(ColumnarConversion, UniqueHeadersLeaveEncodedColumnsOut) {
  std::vector<Header> headers = {header(1, text_meta()),
                                 header(2, json_meta()),
                                 header(3, number_meta(1)),
                                 header(4, HeaderMeta{ReferenceMeta{}}),
                                 header(5, bool_meta()),
                                 header(6, auto_meta()),
                                 header(7, date_meta(), HeaderKind::Scalar),
                                 header(8, text_meta())};
  // Every header but 8 is marked unique. Header 8 is therefore missing because of its flag, while
  // 2, 4 and 6 are missing because their columns are encoded. Header 7 is Scalar and still listed:
  // unlike the schema, this list does not filter on header kind.
  for (auto& h : headers) h.unique = h.id != hid(8);
  EXPECT_EQ(unique_header_ids(sheet_with(1, headers)),
            (std::vector<types::HeaderId>{hid(1), hid(3), hid(5), hid(7)}));
}

TEST(ColumnarConversion, TimesAndRowMeta) {
  // Times round down to the earlier microsecond, not toward zero. This instant is half a
  // microsecond before the epoch, -0.5, and becomes -1; cutting toward zero would give 0.
  EXPECT_EQ(date_time_to_micros(at("1969-12-31T23:59:59.9999995Z")), -1);
  EXPECT_EQ(date_time_to_micros(at("1970-01-01T00:00:01.0000019Z")), 1'000'001);
  EXPECT_EQ(micros_to_date_time(-1), at("1969-12-31T23:59:59.999999Z"));
  // Both ends of int64_t lie outside the range of DateTime, so the conversion returns nothing
  // instead of wrapping or clamping.
  EXPECT_EQ(micros_to_date_time(INT64_MAX), std::nullopt);
  EXPECT_EQ(micros_to_date_time(INT64_MIN), std::nullopt);

  Sheet s = sample_sheet();
  Entry e = entry_of(s, 1, {});
  // An absent updater has to stay absent in the row metadata and not fall back to the creator.
  e.updated_by.reset();
  e.revision = 9;
  e.deleted_at = at("2024-01-02T03:04:05.123456789Z");
  const RowMeta meta = row_meta_of(e);
  // Entry 1 was created one microsecond after the base second, hence the trailing 1. The deletion
  // time loses its last three digits, .123456789 becoming .123456.
  EXPECT_EQ(meta, (RowMeta{1'700'000'000'000'001, uid(1), 1'700'000'000'000'001, std::nullopt, 9,
                           1'704'164'645'123'456}));
  e.deleted_at.reset();
  EXPECT_EQ(row_meta_of(e).deleted_at_micros, std::nullopt);
}

TEST(ColumnarConversion, NewStoreIndexesByKind) {
  ChunkedColumnStore store = new_chunked_store(sid(1),
                                               {{hid(1), ColumnKind::boolean()},
                                                {hid(2), ColumnKind::decimal(2)},
                                                {hid(3), ColumnKind::timestamp()},
                                                {hid(4), ColumnKind::text()},
                                                {hid(5), ColumnKind::encoded()}},
                                               42);
  EXPECT_EQ(store.built_at_micros(), 42);
  EXPECT_TRUE(store.chunks().empty());
  // index() is the position of the active alternative in the slot: 0 for no index, 1 for hash, 2
  // for ordered.
  EXPECT_EQ(store.index_slot(hid(1))->index(), 1u);                                    // hash
  for (uint64_t n : {2, 3, 4}) EXPECT_EQ(store.index_slot(hid(n))->index(), 2u) << n;  // ordered
  EXPECT_EQ(store.index_slot(hid(5))->index(), 0u);                                    // none
  // With no rows there is nothing left to index, so each column counts as built from the start,
  // even the encoded one that has no index. A store built from entries starts the other way round,
  // as the round-trip test shows.
  for (uint64_t n : {1, 2, 3, 4, 5}) EXPECT_TRUE(store.is_built(hid(n))) << n;
}

// Every column kind there and back: what a store holds is what comes out, minus empty cells,
// cells of headers outside the schema, the derived key and sub-microsecond digits.
TEST(ColumnarConversion, EntriesRoundTripThroughEveryColumnKind) {
  Sheet s = sheet_with(
      1, {header(1, text_meta()), header(2, number_meta(2)), header(3, bool_meta()),
          header(4, date_meta()), header(5, json_meta()), header(6, HeaderMeta{ReferenceMeta{}}),
          header(7, auto_meta()), header(8, number_meta(1), HeaderKind::Scalar)});
  // Row 1 fills each column and adds two cells that have none: Scalar header 8 and unknown header
  // 99. Row 2 holds an empty cell and is deleted below. Row 3 holds an error in a decimal column,
  // which must be kept and not refused as a type mismatch.
  std::vector<Entry> entries = {
      entry_of(s, 1,
               {{hid(1), CellValue::text("héllo")},
                {hid(2), num("12.5")},
                {hid(3), CellValue::boolean(true)},
                {hid(4), date("1969-07-20T20:17:40.1234567Z")},
                {hid(5), CellValue::json(nlohmann::json{{"a", 1}})},
                {hid(6), CellValue::reference({eid(9)})},
                {hid(7), CellValue::error(types::FormulaError::na())},
                {hid(8), num("3")},
                {hid(99), CellValue::text("not a column")}}),
      entry_of(s, 2, {{hid(1), CellValue::empty()}, {hid(3), CellValue::boolean(false)}}),
      entry_of(s, 3, {{hid(2), CellValue::error(types::FormulaError::num())}}),
  };
  entries[0].derived_key = "k";
  entries[1].deleted_at = at("2024-05-05T00:00:00Z");
  entries[1].revision = 4;

  auto build = build_chunked_from_entries(s, entries, 77);
  ASSERT_TRUE(build);
  EXPECT_TRUE(build->skipped.empty());
  const ChunkedColumnStore& store = build->store;
  EXPECT_EQ(store.built_at_micros(), 77);
  EXPECT_EQ(store.all_entry_ids(), (std::vector{eid(1), eid(2), eid(3)}));
  // Deleting hides row 2 from the live ids only; it still holds its place in the store and can be
  // read by id.
  EXPECT_EQ(store.live_entry_ids(), (std::vector{eid(1), eid(3)}));

  auto first = entry_from_columnar(store, s, eid(1));
  ASSERT_TRUE(first && *first);
  // The expected entry starts as the input and is changed only where the store is meant to lose
  // something, so any other difference fails the comparison.
  Entry expected = entries[0];
  expected.values.erase(hid(8));
  expected.values.erase(hid(99));
  // The column has scale 2, so 12.5 comes back as 12.50. The identical() check below compares with
  // that written form.
  expected.values[hid(2)] = num("12.50");
  // The date lies before 1970, where the direction of rounding matters: rounding down gives
  // .123456, while cutting toward zero would give .123457.
  expected.values[hid(4)] = date("1969-07-20T20:17:40.123456Z");
  expected.derived_key.reset();
  EXPECT_EQ(**first, expected);
  EXPECT_TRUE((*first)->values.at(hid(2)).get_if<platform::Decimal>()->identical(
      *platform::Decimal::parse("12.50")));

  auto deleted = entry_from_columnar(store, s, eid(2));
  ASSERT_TRUE(deleted && *deleted);
  // The empty text cell is gone from the map altogether; it does not come back as an empty value.
  EXPECT_EQ((*deleted)->values, (types::CellMap{{hid(3), CellValue::boolean(false)}}));
  EXPECT_EQ((*deleted)->deleted_at, at("2024-05-05T00:00:00Z"));
  EXPECT_EQ((*deleted)->revision, 4u);

  auto errored = entry_from_columnar(store, s, eid(3));
  ASSERT_TRUE(errored && *errored);
  EXPECT_EQ((*errored)->values.at(hid(2)), CellValue::error(types::FormulaError::num()));

  // The result has two layers. An unknown id is a success holding no entry, while an error is kept
  // for rows that exist but cannot be read.
  auto unknown = entry_from_columnar(store, s, eid(4));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);

  // The build keeps no value index; one is built when asked for.
  ChunkedColumnStore& mutable_store = build->store;
  // mutable_store and store refer to the same object, so the const reference sees the index that
  // ensure_column_built creates.
  for (const auto& [header, kind] : store.schema()) {
    EXPECT_FALSE(store.is_built(header)) << header.to_string();
    mutable_store.ensure_column_built(header);
    EXPECT_TRUE(store.is_built(header)) << header.to_string();
  }
}

TEST(ColumnarConversion, SheetsWithoutColumnsStillHoldRows) {
  Sheet s = sheet_with(1, {header(1, text_meta(), HeaderKind::Scalar)});
  auto build = build_chunked_from_entries(
      s, std::vector{entry_of(s, 1, {{hid(1), CellValue::text("x")}}), entry_of(s, 2, {})}, 0);
  ASSERT_TRUE(build);
  EXPECT_TRUE(build->store.schema().empty());
  EXPECT_EQ(build->store.all_entry_ids().size(), 2u);
  auto e = entry_from_columnar(build->store, s, eid(1));
  ASSERT_TRUE(e && *e);
  EXPECT_TRUE((*e)->values.empty());
}

TEST(ColumnarConversion, RefusedRowsAreReportedNotDropped) {
  Sheet s = sample_sheet();
  // Row 2 puts text in a number column and row 3 a number in a bool column. Rows 1 and 4 fit, and
  // row 4 shows that the build carries on after a refusal.
  std::vector<Entry> entries = {
      entry_of(s, 1, {{hid(2), num("1")}}),
      entry_of(s, 2, {{hid(2), CellValue::text("ten")}}),
      entry_of(s, 3, {{hid(3), num("1")}}),
      entry_of(s, 4, {{hid(4), date("2020-01-01T00:00:00Z")}}),
  };
  auto build = build_chunked_from_entries(s, entries, 0);
  ASSERT_TRUE(build);
  // A refused row does not fail the build. Its id is reported in skipped, and the row is left out
  // whole, with no metadata behind it.
  EXPECT_EQ(build->skipped, (std::vector{eid(2), eid(3)}));
  EXPECT_EQ(build->store.all_entry_ids(), (std::vector{eid(1), eid(4)}));
  EXPECT_FALSE(build->store.row_meta(eid(2)));
  EXPECT_FALSE(build->store.row_meta(eid(3)));
}

// A stored instant outside the legal range makes the row unreadable, never the epoch.
TEST(ColumnarConversion, IllegalStoredInstantsMakeTheRowUnreadable) {
  Sheet s = sample_sheet();
  auto build = build_chunked_from_entries(s, std::vector{entry_of(s, 1, {})}, 0);
  ASSERT_TRUE(build);
  ChunkedColumnStore& store = build->store;
  // This is a copy, so it stays intact while the loop overwrites the stored metadata, and it can
  // be put back at the end.
  const RowMeta good = *store.row_meta(eid(1));

  struct Case {
    std::string field;
    RowMeta meta;
  };
  // Each case starts from the good metadata and breaks one field, so the error must name that
  // field. Together they cover both ends of int64_t and the value just past kMaxMicros.
  std::vector<Case> cases;
  cases.push_back({"created_at_micros", good});
  cases.back().meta.created_at_micros = INT64_MAX;
  cases.push_back({"updated_at_micros", good});
  cases.back().meta.updated_at_micros = INT64_MIN;
  cases.push_back({"deleted_at_micros", good});
  cases.back().meta.deleted_at_micros = types::DateTime::kMaxMicros + 1;
  for (const Case& c : cases) {
    store.set_row_meta(eid(1), c.meta);
    auto e = entry_from_columnar(store, s, eid(1));
    ASSERT_FALSE(e) << c.field;
    EXPECT_EQ(e.error().entry_id, eid(1));
    // rfind with position 0 matches only at the start, so this requires the reason to begin with
    // the field name and a space.
    EXPECT_EQ(e.error().reason.rfind(c.field + " ", 0), 0u) << e.error().reason;
    EXPECT_NE(e.error().reason.find("is not a legal timestamp"), std::string::npos);
  }
  // Once the good metadata is back the row reads again, so the failure came from the stored
  // instants alone and leaves no lasting mark.
  store.set_row_meta(eid(1), good);
  EXPECT_TRUE(entry_from_columnar(store, s, eid(1)));
}

}  // namespace
}  // namespace quorvex::sheet
