// Derived-sheet definitions and their elements in CBOR: written bytes, accepted shapes, defaults,
// the printed reader errors, and round trips of random transforms.
#include <gtest/gtest.h>

#include "record_test_util.hpp"
#include "sheet/meta/transform_codec.hpp"
#include "sheet/meta/transform_elements.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using meta::CborWriter;
using DT = DerivedTransform;

// Fixed ids shared by the tests. Sheet ids and header ids are different types, so a header id
// placed in a sheet field is a real mismatch; the error table uses kA that way and expects a
// complaint about the `hdr` prefix.
const SheetId kS1 = id_of<SheetId>(1);
const SheetId kS2 = id_of<SheetId>(2);
const HeaderId kA = id_of<HeaderId>(10);
const HeaderId kB = id_of<HeaderId>(11);
const HeaderId kC = id_of<HeaderId>(12);
const HeaderId kD = id_of<HeaderId>(13);

// Returns the written transform as upper-case hex with one space between bytes. Callers search and
// slice this text, so n bytes take 3n - 1 characters: 4 bytes are 11 characters, 10 bytes are 29.
std::string transform_hex(const DerivedTransform& t) {
  return to_hex(item([&](CborWriter& w) { meta::cbor_write_derived_transform(w, t); }));
}

// Reads an input that must be accepted. A failed read is recorded with its message but does not
// stop the test; a default transform is returned instead of dereferencing an empty result, so the
// caller's comparison still runs.
DerivedTransform read_ok(const Bytes& in) {
  cbor::CborReader r(in, cbor::ShapePolicy::kStrict);
  auto t = meta::cbor_read_derived_transform(r);
  EXPECT_TRUE(t) << (t ? "" : t.error().message());
  return t ? *t : DerivedTransform{};
}

// Gives the outcome of a read as text, so that a rejected input can be compared with the exact
// message. A successful read prints as "ok".
std::string read_transform(const Bytes& in) {
  return read_printed(in, meta::cbor_read_derived_transform);
}

// ---- written bytes ----

TEST(TransformCbor, WorkedExamples) {
  // A dedupe with one key column and no projected column.
  EXPECT_EQ(transform_hex({DT::Dedupe{kS1, {kA}, {}}}),
            to_hex(cat({hex("A1"), txt("dedupe"), hex("A3"), txt("source_sheet_id"), id_item(kS1),
                        txt("on_header_ids"), hex("81"), id_item(kA), txt("project_header_ids"),
                        hex("80")})));
  // The sheet kind writer emits its own key "kind" and then the value, so the expected bytes are
  // two items side by side. The reader takes the value alone, as the DerivedSpecAndKind test
  // shows.
  EXPECT_EQ(to_hex(item([](CborWriter& w) { meta::cbor_write_sheet_kind(w, SheetKind{}); })),
            to_hex(cat({txt("kind"), txt("normal")})));
  // The last member of the spec is left empty here and is still counted in the written map.
  auto derived = item([](CborWriter& w) {
    meta::cbor_write_sheet_kind(w, SheetKind{DerivedSpec{{DT::Dedupe{kS1, {}, {}}}, kA, {}}});
  });
  // A1 opens the one-entry map that names the variant, and A3 opens the spec body with three
  // fields, of which "transform" comes first.
  auto begin = cat({txt("kind"), hex("A1"), txt("derived"), hex("A3"), txt("transform")});
  // Only the leading bytes are compared, which fixes the nesting and the field count without
  // repeating the transform's own bytes.
  EXPECT_EQ(to_hex(Bytes(derived.begin(), derived.begin() + begin.size())), to_hex(begin));

  // Join: kind "left", expand false, "on" pairs; pivot: max_cols 50 and 0.
  auto join =
      transform_hex({DT::Join{kS1, kS2, {{kA, kB}, {kC, kD}}, JoinKind::Left, {}, {}, false}});
  // 64 is a text of four bytes, so this is "kind" directly followed by "left".
  EXPECT_NE(join.find("64 6B 69 6E 64 64 6C 65 66 74"), std::string::npos);
  // 66 starts the six-letter text "expand" and F4 is false. The flag is written even when it has
  // the value that a reader would assume for a missing field.
  EXPECT_NE(join.find("66 65 78 70 61 6E 64 F4"), std::string::npos);
  // The first 82 is the list of two pairs and the second 82 is the first pair, so each pair is an
  // array of left and right header rather than a map.
  EXPECT_NE(join.find(to_hex(cat({txt("on"), hex("82 82"), id_item(kA), id_item(kB), hex("82"),
                                  id_item(kC), id_item(kD)}))),
            std::string::npos);
  // Eleven characters cover the first four bytes: the one-entry map, the text length 4, then "j"
  // and "o".
  EXPECT_EQ(join.substr(0, 11), "A1 64 6A 6F");  // "join", then a map of seven
  // A7 is the map of seven fields, and 6D starts its first key, the 13-letter "left_sheet_id".
  EXPECT_NE(join.find("A7 6D 6C 65 66 74"), std::string::npos);
  // Only max_cols varies between calls, so the checks below differ in that one value.
  auto pivot = [](uint32_t max_cols) {
    return transform_hex({DT::Pivot{kS1, {}, kA, kB, PivotAgg::Avg, {}, max_cols}});
  };
  // 68 starts the eight-letter "max_cols". The number 50 does not fit in the head byte, which
  // holds values up to 23, so it takes 18 and then 32.
  EXPECT_NE(pivot(50).find("68 6D 61 78 5F 63 6F 6C 73 18 32"), std::string::npos);
  // The last 29 characters are ten bytes: one head, eight letters and the value 00. This shows
  // both that max_cols is the final field and that zero is written rather than left out.
  EXPECT_EQ(pivot(0).substr(pivot(0).size() - 29), "68 6D 61 78 5F 63 6F 6C 73 00");
  // Searching for the joined bytes also fixes the order: "columns" must follow "agg" directly, and
  // an empty list is written as 80.
  EXPECT_NE(pivot(0).find(to_hex(cat({txt("agg"), txt("avg"), txt("columns"), hex("80")}))),
            std::string::npos);
  // Seven fields are expected in the pivot map, with max_cols counted even at zero.
  EXPECT_NE(pivot(0).find("A7"), std::string::npos);
  // The limits of n are tried with every list empty, so "order_by" with 80 stands right before
  // "n".
  auto top = [](uint32_t n) { return transform_hex({DT::TopN{kS1, {}, {}, n, {}}}); };
  // Zero is an ordinary value of n: it is written as one byte and not dropped.
  EXPECT_NE(top(0).find(to_hex(cat({txt("order_by"), hex("80"), txt("n"), hex("00")}))),
            std::string::npos);
  // 4294967295 is the largest 32-bit value, so it needs the head 1A and four bytes. The reader
  // tests go one higher and expect a range error.
  EXPECT_NE(top(4294967295u).find(to_hex(cat({txt("n"), hex("1A FF FF FF FF")}))),
            std::string::npos);
  // A group always writes its flag and granularity.
  EXPECT_NE(transform_hex({DT::Group{kS1, {}, false, DateGranularity::Month}})
                .find(to_hex(
                    cat({txt("include_empty"), hex("F4"), txt("date_granularity"), txt("month")}))),
            std::string::npos);
}

// Writes the elements on their own, without a transform around them, so that a wrong byte points
// at one element writer.
TEST(TransformCbor, ElementBytes) {
  auto filter_hex = [](const SelectFilter& f) {
    return to_hex(item([&](CborWriter& w) { meta::cbor_write_select_filter(w, f); }));
  };
  // A filter without operands is a bare text, here 63 and three letters, with no map around it.
  EXPECT_EQ(filter_hex({SelectFilter::All{}}), "63 61 6C 6C");
  // The innermost filter is default-constructed and comes out as "all". The double negation is
  // kept as two nested maps and not simplified, so reading it back gives the same tree.
  EXPECT_EQ(filter_hex({SelectFilter::Not{SelectFilter{SelectFilter::Not{SelectFilter{}}}}}),
            to_hex(cat({hex("A1"), txt("not"), hex("A1"), txt("not"), txt("all")})));
  // An empty any_of keeps its name and an empty list; it is not replaced by another filter.
  EXPECT_EQ(filter_hex({SelectFilter::AnyOf{}}),
            to_hex(cat({hex("A1"), txt("any_of"), hex("80")})));
  // The is_empty operator needs no operand, yet "value" is still written, because cmp has three
  // required fields on reading. A default cell value is written as the text "empty".
  EXPECT_EQ(filter_hex({SelectFilter::Not{
                SelectFilter{SelectFilter::Cmp{kA, CompareOp::IsEmpty, types::CellValue()}}}}),
            to_hex(cat({hex("A1"), txt("not"), hex("A1"), txt("cmp"), hex("A3"), txt("header_id"),
                        id_item(kA), txt("op"), txt("is_empty"), txt("value"), txt("empty")})));

  // Window functions have two shapes: those made with unit carry no header, those made with over
  // carry one.
  auto fn_hex = [](const WindowFn& f) {
    return to_hex(item([&](CborWriter& w) { meta::cbor_write_window_fn(w, f); }));
  };
  // Without a header the function is the bare text "rank", 64 being a text of four bytes.
  EXPECT_EQ(fn_hex(WindowFn::unit(WindowFn::Kind::Rank)), "64 72 61 6E 6B");
  // With a header the function becomes a one-entry map from its name to the header id.
  EXPECT_EQ(fn_hex(WindowFn::over(WindowFn::Kind::RunningSum, kA)),
            to_hex(cat({hex("A1"), txt("running_sum"), id_item(kA)})));

  // No sort keys still give an empty array, since the caller has already written the key in front
  // of it.
  EXPECT_EQ(to_hex(item([](CborWriter& w) { meta::cbor_write_sort_keys(w, {}); })), "80");
  EXPECT_EQ(
      to_hex(item([](CborWriter& w) {
        // The key names differ in style from the transform fields: "headerId" is camel case. The
        // reader does not accept "header_id" here and reports "headerId" as missing.
        std::vector<SortKey> keys = {{kA, true}};
        meta::cbor_write_sort_keys(w, keys);
      })),
      to_hex(cat({hex("81 A2"), txt("headerId"), id_item(kA), txt("descending"), hex("F5")})));
  // This writer emits the key "columns" itself, unlike the sort key writer, which gives only the
  // array. A source without a header is written as F6, so the remaining entries keep their
  // positions: 82 F6 id means nothing for the first source and kA for the second.
  EXPECT_EQ(to_hex(item([](CborWriter& w) {
              std::vector<UnionColumn> cols = {{"C", {std::nullopt, kA}}};
              meta::cbor_write_union_columns(w, cols);
            })),
            to_hex(cat({txt("columns"), hex("81 A2"), txt("displayName"), txt("C"), txt("sources"),
                        hex("82 F6"), id_item(kA)})));
}

// ---- reading: accepted shapes and defaults ----

TEST(TransformCbor, DefaultsAndAcceptedShapes) {
  // Leaves out the two optional fields of a group. They must read as include_empty false and
  // granularity day.
  MapDoc group{{"source_sheet_id", id_item(kS1)}, {"source_group_header_ids", array_of({})}};
  DT expected_group{DT::Group{kS1, {}, false, DateGranularity::Day}};
  EXPECT_EQ(read_ok(variant("group", group.bytes())), expected_group);
  // In the positional form the values stand in an array in field order, without keys. Two of the
  // four may be missing because the trailing ones have defaults; an array of one is an error, as
  // it lacks a required field.
  EXPECT_EQ(read_ok(variant("group", group.positional())), expected_group);
  // 83 is an array of three. The flag is given as F5, true, and only the granularity falls back to
  // day.
  EXPECT_EQ(read_ok(variant("group", cat({hex("83"), id_item(kS1), hex("80 F5")}))),
            (DT{DT::Group{kS1, {}, true, DateGranularity::Day}}));
  // 9F opens an array of unstated length and FF closes it, so the reader cannot rely on a count in
  // the head. All four fields are present here.
  EXPECT_EQ(read_ok(variant("group",
                            cat({hex("9F"), id_item(kS1), hex("80 F5"), txt("year"), hex("FF")}))),
            (DT{DT::Group{kS1, {}, true, DateGranularity::Year}}));

  // All three dedupe fields are required, and they are sent in reverse to show that a map body is
  // matched by key and not by position.
  MapDoc dedupe{{"source_sheet_id", id_item(kS1)},
                {"on_header_ids", array_of({id_item(kA)})},
                {"project_header_ids", array_of({})}};
  EXPECT_EQ(read_ok(variant("dedupe", dedupe.reverse().bytes())), (DT{DT::Dedupe{kS1, {kA}, {}}}));
  // An unknown key with a nested value is skipped; the name may be a byte string.
  MapDoc uni{{"sources", array_of({id_item(kS1)})}, {"columns", array_of({})}};
  // The skipped value is {"x": [[], {}]}. It must be passed over as a whole, since stopping inside
  // it would leave the reader at the wrong item.
  uni.add("comment", hex("A1 61 78 82 80 A0"));
  // 45 is a byte string of five, spelling "union". It is accepted only as the key of the variant
  // map; a name standing alone must be a text, which the error table checks.
  EXPECT_EQ(read_ok(cat({hex("A1 45"), Bytes{'u', 'n', 'i', 'o', 'n'}, uni.bytes()})),
            (DT{DT::Union{{kS1}, {}}}));

  // "expand" is left out on purpose, so the map, positional and reversed forms below all depend on
  // its default.
  MapDoc join{{"left_sheet_id", id_item(kS1)},
              {"right_sheet_id", id_item(kS2)},
              {"on", array_of({})},
              {"kind", txt("inner")},
              {"project_left", array_of({})},
              {"project_right", array_of({})}};
  // The final false is the default for the missing "expand". In the positional form it means that
  // six of seven values are enough.
  DT expected_join{DT::Join{kS1, kS2, {}, JoinKind::Inner, {}, {}, false}};
  EXPECT_EQ(read_ok(variant("join", join.bytes())), expected_join);
  EXPECT_EQ(read_ok(variant("join", join.positional())), expected_join);
  EXPECT_EQ(read_ok(variant("join", join.reverse().bytes())), expected_join);
  // Tags in front of a join or pivot body are skipped.
  EXPECT_EQ(read_ok(variant("join", cat({hex("C6"), join.bytes()}))), expected_join);

  // "max_cols" is left out and must read as 0, the same value that the writer puts out explicitly.
  MapDoc pivot{{"source_sheet_id", id_item(kS1)},
               {"row_header_ids", array_of({})},
               {"col_dim_header_id", id_item(kA)},
               {"value_header_id", id_item(kB)},
               {"agg", txt("count")},
               {"columns", array_of({})}};
  DT expected_pivot{DT::Pivot{kS1, {}, kA, kB, PivotAgg::Count, {}, 0}};
  EXPECT_EQ(read_ok(variant("pivot", pivot.bytes())), expected_pivot);
  EXPECT_EQ(read_ok(variant("pivot", pivot.positional())), expected_pivot);
  // The key was absent before, so set adds it here, while the next call replaces the existing
  // "columns". The value is the upper end of the accepted range.
  pivot.set("max_cols", uint_item(4294967295u));
  // The map names header_id first while the expected struct has value_key first, so the column
  // fields are matched by key too.
  pivot.set("columns",
            array_of({MapDoc{{"header_id", id_item(kC)}, {"value_key", txt("v")}}.bytes()}));
  EXPECT_EQ(read_ok(variant("pivot", pivot.bytes())),
            (DT{DT::Pivot{kS1, {}, kA, kB, PivotAgg::Count, {{"v", kC}}, 4294967295u}}));

  // Select filters in both forms of cmp.
  auto cmp_map = MapDoc{{"value", txt("empty")}, {"op", txt("ge")}, {"header_id", id_item(kA)}};
  // An unknown key inside a cmp body is skipped just as in a transform body. The known keys are
  // also out of order here.
  cmp_map.add("note", txt("ignored"));
  MapDoc select{{"source_sheet_id", id_item(kS1)},
                {"filter", variant("cmp", cmp_map.bytes())},
                {"project_header_ids", array_of({})}};
  // Both forms of the filter must give this same value, so it is built once and compared twice.
  DT expected_select{
      DT::Select{kS1, {SelectFilter::Cmp{kA, CompareOp::Ge, types::CellValue()}}, {}}};
  EXPECT_EQ(read_ok(variant("select", select.bytes())), expected_select);
  // The array form of cmp has no keys, so the order is fixed as header, operator, value.
  select.set("filter", variant("cmp", array_of({id_item(kA), txt("ge"), txt("empty")})));
  EXPECT_EQ(read_ok(variant("select", select.bytes())), expected_select);

  // Window functions, sort keys without "descending", union sources with null and undefined.
  MapDoc window{{"source_sheet_id", id_item(kS1)},
                {"partition_by", array_of({})},
                {"order_by", array_of({MapDoc{{"headerId", id_item(kA)}}.bytes()})},
                {"functions", array_of({txt("rank"), variant("lag", id_item(kB))})},
                {"project_header_ids", hex("40")}};
  // Three leniencies are checked together: a sort key without "descending" reads as false,
  // functions may mix bare names and one-entry maps, and 40, an empty byte string, is accepted as
  // an empty header list.
  EXPECT_EQ(read_ok(variant("window", window.bytes())),
            (DT{DT::Window{
                kS1,
                {},
                {{kA, false}},
                {WindowFn::unit(WindowFn::Kind::Rank), WindowFn::over(WindowFn::Kind::Lag, kB)},
                {}}}));
  // 83 holds F6, a header id and F7. Null and undefined both read as a source without a header,
  // and the list keeps its length of three. An empty display name is accepted.
  MapDoc uni2{{"sources", array_of({})},
              {"columns", array_of({MapDoc{{"displayName", txt("")},
                                           {"sources", cat({hex("83 F6"), id_item(kA), hex("F7")})}}
                                        .bytes()})}};
  EXPECT_EQ(read_ok(variant("union", uni2.bytes())),
            (DT{DT::Union{{}, {{"", {std::nullopt, kA, std::nullopt}}}}}));
}

// The sources come back in definition order with repeats kept, so a caller that needs distinct
// sheets has to remove the duplicates itself.
TEST(TransformCbor, SourceSheetIds) {
  // The braced values are wrapped in parentheses because the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ((DT{DT::Union{{kS1, kS1, kS2}, {}}}.source_sheet_ids()),
            (std::vector<SheetId>{kS1, kS1, kS2}));
  EXPECT_TRUE((DT{DT::Union{}}.source_sheet_ids().empty()));
  // A sheet joined with itself is listed twice, once for each side.
  EXPECT_EQ((DT{DT::Join{kS2, kS2, {}, JoinKind::Inner, {}, {}, false}}.source_sheet_ids()),
            (std::vector<SheetId>{kS2, kS2}));
  EXPECT_EQ((DT{DT::Pivot{kS1, {}, kA, kB, PivotAgg::Sum, {}, 0}}.source_sheet_ids()),
            (std::vector<SheetId>{kS1}));
}

// ---- reading: printed errors ----

TEST(TransformCbor, ReadErrors) {
  // The documents from here to the union are each complete and readable. A case changes a copy in
  // one or two places, so the printed error can only come from that change.
  MapDoc group{{"source_sheet_id", id_item(kS1)}, {"source_group_header_ids", array_of({})}};
  MapDoc select{{"source_sheet_id", id_item(kS1)},
                {"filter", txt("all")},
                {"project_header_ids", array_of({})}};
  // The cases on n step just outside its range and type: 4294967296 is 2^32, one above the limit,
  // 20 encodes -1, and F9 3E 00 is the half-precision float 1.5.
  MapDoc top{{"source_sheet_id", id_item(kS1)},
             {"partition_by", array_of({})},
             {"order_by", array_of({})},
             {"n", hex("00")},
             {"project_header_ids", array_of({})}};
  // For the array of five, both projections are removed and one is put back, leaving left, right,
  // on, kind and project_left. Five is too short while six is accepted, since only "expand" has a
  // default.
  MapDoc join{{"left_sheet_id", id_item(kS1)},
              {"right_sheet_id", id_item(kS2)},
              {"on", array_of({})},
              {"kind", txt("inner")},
              {"project_left", array_of({})},
              {"project_right", array_of({})}};
  // The body of a pivot may be a map or an array, but each element of "columns" must be a map, so
  // an array there is rejected as a sequence.
  MapDoc pivot{{"source_sheet_id", id_item(kS1)},
               {"row_header_ids", array_of({})},
               {"col_dim_header_id", id_item(kA)},
               {"value_header_id", id_item(kB)},
               {"agg", txt("sum")},
               {"columns", array_of({})}};
  // Used among others to show that a tag in front of a window body is an error, although the same
  // tag in front of a join body is skipped.
  MapDoc window{{"source_sheet_id", id_item(kS1)},
                {"partition_by", array_of({})},
                {"order_by", array_of({})},
                {"functions", array_of({})},
                {"project_header_ids", array_of({})}};
  MapDoc uni{{"sources", array_of({})}, {"columns", array_of({})}};
  // The document is taken by value, so the shared one stays unchanged for later cases. A key that
  // is not there yet is added, which is how the optional fields get their bad values.
  auto with = [](MapDoc d, const std::string& key, Bytes v) { return d.set(key, std::move(v)); };
  auto without = [](MapDoc d, const std::string& key) { return d.erase(key); };
  // Puts a cmp body into an otherwise valid select, so an error can only come from the filter.
  // None of the three cmp fields has a default, hence arrays of zero and two are both too short.
  auto cmp = [](const Bytes& body) {
    return MapDoc{{"source_sheet_id", id_item(kS1)},
                  {"filter", variant("cmp", body)},
                  {"project_header_ids", array_of({})}};
  };
  MapDoc cmp_fields{{"header_id", id_item(kA)}, {"op", txt("eq")}, {"value", txt("empty")}};
  // The reader lists the names in this fixed order, so adding or moving a transform changes the
  // messages and this text must follow.
  const std::string kTransformNames =
      "one of `group`, `dedupe`, `select`, `join`, `union`, `top_n`, `window`, `pivot`, `unpivot`";
  // Shared by the cases with a wrong operator name. Matching is case-sensitive, so "Eq" is as
  // unknown as "between".
  const std::string kOpNames =
      "one of `eq`, `ne`, `gt`, `ge`, `lt`, `le`, `contains`, `not_contains`, `starts_with`, "
      "`ends_with`, `is_empty`, `is_not_empty`";
  // Null does not count as a missing field: leaving include_empty out gives false, but F6 is an
  // error. The bytes are kept in a variable because the expected message is derived from the same
  // input.
  auto include_null = variant("group", with(group, "include_empty", hex("F6")).bytes());
  auto expand_null = variant("join", with(join, "expand", hex("F6")).bytes());
  // The integer 1 is not taken for true; only a CBOR boolean will do.
  auto descending_one =
      variant("top_n",
              with(top, "order_by",
                   array_of({MapDoc{{"headerId", id_item(kA)}, {"descending", hex("01")}}.bytes()}))
                  .bytes());

  // When several required fields are missing, the first in field order is reported: a join without
  // left and kind names `left_sheet_id`. A misspelled key such as "Kind" is skipped as unknown, so
  // the error is the missing `kind`.
  struct Case {
    // Shown when a case fails, since the input bytes alone would be hard to recognise.
    std::string name;
    // The last input stops after A2 has announced two fields, so it tests the end of data rather
    // than a wrong shape.
    Bytes in;
    // Most texts are built with sem from the message alone. The input that is cut short is
    // compared with the reader's own io error instead.
    std::string printed;
  } cases[] = {
      {"group array of one", variant("group", array_of({id_item(kS1)})),
       sem("invalid length 1, expected struct variant DerivedTransform::Group with 4 elements")},
      {"select without filter", variant("select", without(select, "filter").bytes()),
       sem("missing field `filter`")},
      {"select without source and filter",
       variant("select", without(without(select, "filter"), "source_sheet_id").bytes()),
       sem("missing field `source_sheet_id`")},
      {"group key under another name",
       variant(
           "group",
           MapDoc{{"source_sheet_id", id_item(kS1)}, {"group_header_ids", array_of({})}}.bytes()),
       sem("missing field `source_group_header_ids`")},
      {"n twice", variant("top_n", MapDoc(top).add("n", hex("00")).bytes()),
       sem("duplicate field `n`")},
      {"n 2^32", variant("top_n", with(top, "n", uint_item(4294967296)).bytes()),
       sem("invalid value: integer `4294967296`, expected u32")},
      {"n -1", variant("top_n", with(top, "n", hex("20")).bytes()),
       sem("unexpected negative integer")},
      {"n float", variant("top_n", with(top, "n", hex("F9 3E 00")).bytes()),
       sem("invalid type: floating point `1.5`, expected integer")},
      {"name Group", variant("Group", group.bytes()),
       sem("unknown variant `Group`, expected " + kTransformNames)},
      {"name topN", variant("topN", top.bytes()),
       sem("unknown variant `topN`, expected " + kTransformNames)},
      {"include_empty null", include_null, bool_error_after(include_null, "include_empty")},
      {"granularity week", variant("group", with(group, "date_granularity", txt("week")).bytes()),
       sem("unknown variant `week`, expected one of `day`, `month`, `year`")},
      {"granularity null", variant("group", with(group, "date_granularity", hex("F6")).bytes()),
       sem("invalid type: null, expected enum")},
      {"map of two entries", cat({hex("A2"), txt("group"), group.bytes(), txt("x"), hex("00")}),
       sem("invalid type: map, expected enum")},
      {"fields as a text", variant("top_n", txt("abc")),
       sem("invalid type: string \"abc\", expected struct variant DerivedTransform::TopN")},
      {"fields tagged", variant("window", cat({hex("C6"), window.bytes()})),
       sem("invalid type: enum, expected struct variant DerivedTransform::Window")},
      {"bare name", txt("dedupe"), sem("invalid type: unit variant, expected newtype variant")},
      {"integer", hex("05"), sem("invalid type: integer `5`, expected enum")},
      {"source of another kind",
       variant("group", with(group, "source_sheet_id", id_item(kA)).bytes()),
       sem("expected prefix `sht_`, got `hdr`")},
      // Join and pivot.
      {"expand null", expand_null, bool_error_after(expand_null, "expand")},
      {"join Kind only", variant("join", without(join, "kind").add("Kind", txt("left")).bytes()),
       sem("missing field `kind`")},
      {"on twice", variant("join", MapDoc(join).add("on", array_of({})).bytes()),
       sem("duplicate field `on`")},
      {"join without left and kind",
       variant("join", without(without(join, "kind"), "left_sheet_id").bytes()),
       sem("missing field `left_sheet_id`")},
      {"join array of five",
       variant("join", without(without(join, "project_right"), "project_left")
                           .add("project_left", array_of({}))
                           .positional()),
       sem("invalid length 5, expected struct variant DerivedTransform::Join with 7 elements")},
      {"join kind LEFT", variant("join", with(join, "kind", txt("LEFT")).bytes()),
       sem("unknown variant `LEFT`, expected `inner` or `left`")},
      {"join kind 1", variant("join", with(join, "kind", hex("01")).bytes()),
       sem("invalid type: integer `1`, expected enum")},
      {"agg Sum", variant("pivot", with(pivot, "agg", txt("Sum")).bytes()),
       sem("unknown variant `Sum`, expected one of `sum`, `count`, `avg`, `min`, `max`")},
      {"on element of one",
       variant("join", with(join, "on", array_of({array_of({id_item(kA)})})).bytes()),
       sem("invalid length 1, expected a tuple of size 2")},
      {"on element of three",
       variant(
           "join",
           with(join, "on", array_of({array_of({id_item(kA), id_item(kB), id_item(kC)})})).bytes()),
       sem("invalid length 3, expected a tuple of size 2")},
      {"on not an array", variant("join", with(join, "on", txt("x")).bytes()),
       sem("invalid type: string, expected array")},
      {"pivot column as array",
       variant("pivot",
               with(pivot, "columns", array_of({array_of({txt("v"), id_item(kA)})})).bytes()),
       sem("invalid type: sequence, expected map")},
      {"pivot column without value_key",
       variant("pivot", with(pivot, "columns", array_of({MapDoc{}.bytes()})).bytes()),
       sem("missing field `value_key`")},
      {"pivot column key twice",
       variant(
           "pivot",
           with(pivot, "columns",
                array_of({MapDoc{{"header_id", id_item(kA)}, {"header_id", id_item(kA)}}.bytes()}))
               .bytes()),
       sem("duplicate field `header_id`")},
      {"max_cols 2^32", variant("pivot", with(pivot, "max_cols", uint_item(4294967296)).bytes()),
       sem("invalid value: integer `4294967296`, expected u32")},
      {"max_cols -1", variant("pivot", with(pivot, "max_cols", hex("20")).bytes()),
       sem("unexpected negative integer")},
      {"max_cols text", variant("pivot", with(pivot, "max_cols", txt("1")).bytes()),
       sem("invalid type: string, expected integer")},
      {"pivot body null", variant("pivot", hex("F6")),
       sem("invalid type: Option value, expected struct variant DerivedTransform::Pivot")},
      // Filters.
      {"cmp array of two", variant("select", cmp(array_of({id_item(kA), txt("eq")})).bytes()),
       sem("invalid length 2, expected struct variant SelectFilter::Cmp with 3 elements")},
      {"cmp empty array", variant("select", cmp(array_of({})).bytes()),
       sem("invalid length 0, expected struct variant SelectFilter::Cmp with 3 elements")},
      {"cmp without value", variant("select", cmp(without(cmp_fields, "value").bytes()).bytes()),
       sem("missing field `value`")},
      {"cmp without header and op",
       variant("select", cmp(MapDoc{{"value", txt("empty")}}.bytes()).bytes()),
       sem("missing field `header_id`")},
      {"cmp op twice",
       variant("select", cmp(MapDoc(cmp_fields).add("op", txt("eq")).bytes()).bytes()),
       sem("duplicate field `op`")},
      {"op Eq", variant("select", cmp(with(cmp_fields, "op", txt("Eq")).bytes()).bytes()),
       sem("unknown variant `Eq`, expected " + kOpNames)},
      {"op between", variant("select", cmp(with(cmp_fields, "op", txt("between")).bytes()).bytes()),
       sem("unknown variant `between`, expected " + kOpNames)},
      // A name stands alone only as a text.
      {"op as a byte string",
       variant("select", cmp(with(cmp_fields, "op", hex("42 67 65")).bytes()).bytes()),
       sem("invalid type: bytes, expected enum")},
      {"cmp body text", variant("select", cmp(txt("x")).bytes()),
       sem("invalid type: string \"x\", expected struct variant SelectFilter::Cmp")},
      {"filter select",
       variant("select", with(select, "filter", variant("select", txt("all"))).bytes()),
       sem("unknown variant `select`, expected one of `all`, `cmp`, `all_of`, `any_of`, `not`")},
      {"all named by a map",
       variant("select", with(select, "filter", variant("all", hex("F6"))).bytes()),
       sem("invalid type: newtype variant, expected unit variant")},
      {"all_of not a list",
       variant("select", with(select, "filter", variant("all_of", hex("A0"))).bytes()),
       sem("invalid type: map, expected array")},
      {"all_of byte string",
       variant("select", with(select, "filter", variant("all_of", hex("41 07"))).bytes()),
       sem("invalid type: integer `7`, expected enum SelectFilter")},
      // Window functions, sort keys, union columns.
      {"window fn Rank",
       variant("window", with(window, "functions", array_of({txt("Rank")})).bytes()),
       sem("unknown variant `Rank`, expected one of `row_number`, `running_count`, `rank`, "
           "`dense_rank`, `running_sum`, `lag`, `lead`")},
      {"window fn integer",
       variant("window", with(window, "functions", array_of({hex("00")})).bytes()),
       sem("invalid type: integer `0`, expected enum")},
      {"descending 1", descending_one, bool_error_after(descending_one, "descending")},
      {"sort key header_id",
       variant(
           "top_n",
           with(top, "order_by", array_of({MapDoc{{"header_id", id_item(kA)}}.bytes()})).bytes()),
       sem("missing field `headerId`")},
      {"sort key as array",
       variant("top_n",
               with(top, "order_by", array_of({array_of({id_item(kA), hex("F5")})})).bytes()),
       sem("invalid type: sequence, expected map")},
      {"sort key headerId twice",
       variant(
           "top_n",
           with(top, "order_by",
                array_of({MapDoc{{"headerId", id_item(kA)}, {"headerId", id_item(kA)}}.bytes()}))
               .bytes()),
       sem("duplicate field `headerId`")},
      {"union column empty",
       variant("union", with(uni, "columns", array_of({MapDoc{}.bytes()})).bytes()),
       sem("missing field `displayName`")},
      {"union sources twice",
       variant("union", with(uni, "columns",
                             array_of({MapDoc{{"displayName", txt("a")},
                                              {"sources", array_of({})},
                                              {"sources", array_of({})}}
                                           .bytes()}))
                            .bytes()),
       sem("duplicate field `sources`")},
      {"union sources not a list",
       variant("union",
               with(uni, "columns",
                    array_of({MapDoc{{"displayName", txt("a")}, {"sources", txt("x")}}.bytes()}))
                   .bytes()),
       sem("invalid type: string, expected array")},
      {"displayName integer",
       variant(
           "union",
           with(uni, "columns",
                array_of({MapDoc{{"displayName", hex("01")}, {"sources", array_of({})}}.bytes()}))
               .bytes()),
       sem("invalid type: integer `1`, expected string")},
      {"cut short", Bytes{0xA1, 0x65, 'g', 'r', 'o', 'u', 'p', 0xA2},
       cbor::CborReadError::io().message()},
  };
  // A mismatch does not stop the loop, so one run reports every case that differs.
  for (const auto& c : cases) EXPECT_EQ(read_transform(c.in), c.printed) << c.name;
}

TEST(TransformCbor, DerivedSpecAndKind) {
  // Wraps a spec body in the one-entry map that names the "derived" kind.
  auto spec = [](const MapDoc& d) { return variant("derived", d.bytes()); };
  // Has the two required fields only; the third member of the spec is absent and must read as
  // empty, though the writer always counts it.
  MapDoc full{{"transform", variant("dedupe", MapDoc{{"source_sheet_id", id_item(kS1)},
                                                     {"on_header_ids", array_of({})},
                                                     {"project_header_ids", array_of({})}}
                                                  .bytes())},
              {"key_header_id", id_item(kA)}};
  auto full_in = spec(full);
  cbor::CborReader r(full_in, cbor::ShapePolicy::kStrict);
  auto kind = meta::cbor_read_sheet_kind(r);
  // Stops the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, (SheetKind{DerivedSpec{{DT::Dedupe{kS1, {}, {}}}, kA, {}}}));
  // A spec body must be a map, so the empty array is rejected, unlike a transform body. A map that
  // names a variant needs exactly one entry, which is why {"a": 0, "b": 0} and the two-entry map
  // with "normal" both fail. The last case is valid and prints "ok".
  struct Case {
    Bytes in;
    std::string printed;
  } cases[] = {
      {spec(MapDoc(full).erase("key_header_id")), sem("missing field `key_header_id`")},
      {spec(MapDoc{{"key_header_ids", array_of({})}}), sem("missing field `transform`")},
      {spec(MapDoc(full).add("key_header_id", id_item(kA))),
       sem("duplicate field `key_header_id`")},
      {spec(MapDoc(full).set("transform", hex("A2 61 61 00 61 62 00"))),
       sem("invalid type: map, expected enum")},
      {variant("derived", array_of({})), sem("invalid type: sequence, expected map")},
      {txt("Normal"), sem("unknown variant `Normal`, expected `normal` or `derived`")},
      {cat({hex("A2"), txt("normal"), hex("F6"), txt("x"), hex("F6")}),
       sem("invalid type: map, expected enum")},
      {txt("normal"), "ok"},
  };
  // These cases have no names, so the input is printed in hex to identify a failure.
  for (const auto& c : cases)
    EXPECT_EQ(read_printed(c.in, meta::cbor_read_sheet_kind), c.printed) << to_hex(c.in);
}

// Covers combinations of variants and values that the hand-written cases do not list, by checking
// that reading undoes writing.
TEST(TransformCbor, RandomRoundTrips) {
  // The constant seed keeps the input sequence from being chosen anew on each run, so a failure
  // can be looked into again.
  RandomModel rnd(42);
  for (int i = 0; i < 2000; ++i) {
    const DerivedTransform t = rnd.transform();
    auto bytes = item([&](CborWriter& w) { meta::cbor_write_derived_transform(w, t); });
    // The strict policy is the one used in read_ok, so the writer's output has to pass the same
    // shape checks as the hand-made inputs.
    cbor::CborReader r(bytes, cbor::ShapePolicy::kStrict);
    auto back = meta::cbor_read_derived_transform(r);
    // Must stop here on failure, since the comparison below needs a value. The error is only
    // evaluated when the check has failed.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, t) << to_hex(bytes);
    // Equality alone would not notice unread bytes at the end, so this also requires the reader to
    // have used exactly what was written.
    EXPECT_EQ(r.remaining(), 0u);
  }
}

}  // namespace
}  // namespace quorvex::sheet
