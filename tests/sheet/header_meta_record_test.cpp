// Column types in CBOR: the worked bytes, select options and link settings, JSON schemas as CBOR
// structure, and the printed reader errors.
#include <gtest/gtest.h>

#include "record_test_util.hpp"
#include "sheet/meta/header_meta_codec.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using meta::CborWriter;

// Gives the written form of a column type as spaced hex text, so that expected bytes can be
// spelled out or searched for as part of a longer string.
std::string meta_hex(const HeaderMeta& m) {
  return to_hex(item([&](CborWriter& w) { meta::cbor_write_header_meta(w, m); }));
}

// Reads with the strict shape policy and returns a default type after a recorded failure, so a bad
// read also shows up in the caller's comparison.
HeaderMeta read_meta_ok(const Bytes& in) {
  cbor::CborReader r(in, cbor::ShapePolicy::kStrict);
  auto m = meta::cbor_read_header_meta(r);
  EXPECT_TRUE(m) << (m ? "" : m.error().message());
  return m ? *m : HeaderMeta{};
}

// The parse result is dereferenced unchecked, so pass it only text that is a valid decimal.
Decimal dec(std::string_view s) { return *Decimal::parse(s); }

TEST(HeaderMetaCbor, WorkedExamples) {
  // Types without settings are written as their bare name: 64 announces four bytes of text, then
  // "bool". Types with settings become a map of one pair (A1), from the name to a map of the
  // fields.
  EXPECT_EQ(meta_hex({BoolMeta{}}), "64 62 6F 6F 6C");
  EXPECT_EQ(meta_hex({AutoMeta{}}), "64 61 75 74 6F");
  // All three fields are written even when unset: null (F6) for the absent length and pattern,
  // false (F4) for multiline.
  EXPECT_EQ(meta_hex({TextMeta{}}),
            "A1 64 74 65 78 74 A3 6A 6D 61 78 5F 6C 65 6E 67 74 68 F6 69 6D 75 6C 74 69 6C 69 6E "
            "65 F4 67 70 61 74 74 65 72 6E F6");
  // The precision is an integer (02), but the bounds are written as text: the minimum 0 is 61 30,
  // the one-character string "0". Text is what lets a bound keep its scale.
  EXPECT_EQ(meta_hex({NumberMeta{2, dec("0"), std::nullopt, "kg"}}),
            "A1 66 6E 75 6D 62 65 72 A4 69 70 72 65 63 69 73 69 6F 6E 02 63 6D 69 6E 61 30 63 6D "
            "61 78 F6 64 75 6E 69 74 62 6B 67");
  // The return type is nested in its own full written form, here the bare name "bool".
  EXPECT_EQ(meta_hex({ComputedMeta{HeaderMeta{BoolMeta{}}}}),
            "A1 68 63 6F 6D 70 75 74 65 64 A1 6B 72 65 74 75 72 6E 5F 74 79 70 65 64 62 6F 6F 6C");
  // Key b is added before a, yet a is written first. JSON objects sort their keys, so equal
  // schemas give equal bytes however they were built.
  nlohmann::json schema = nlohmann::json::object();
  schema["b"] = 1;
  schema["a"] = 2;
  EXPECT_EQ(meta_hex({JsonMeta{schema}}),
            "A1 64 6A 73 6F 6E A1 66 73 63 68 65 6D 61 A2 61 61 02 61 62 01");
  // An empty list of allowed types is written as an empty array (80), not as null. The size
  // 10485760 is 00 A0 00 00 in hex and takes the four-byte integer form.
  EXPECT_EQ(meta_hex({AttachmentMeta{3, {}, 10485760}}),
            "A1 6A 61 74 74 61 63 68 6D 65 6E 74 A3 69 6D 61 78 5F 66 69 6C 65 73 03 6D 61 6C 6C "
            "6F 77 65 64 5F 74 79 70 65 73 80 6E 6D 61 78 5F 73 69 7A 65 5F 62 79 74 65 73 1A 00 "
            "A0 00 00");
  // A number bound keeps its scale, without exponent; a negative zero keeps its sign.
  EXPECT_NE(meta_hex({NumberMeta{0, dec("1.50"), dec("-0.00"), {}}})
                .find(to_hex(cat({txt("min"), txt("1.50"), txt("max"), txt("-0.00")}))),
            std::string::npos);
  // Options and link settings.
  const auto opt = id_of<SelectOptionId>(3);
  // 81 A3 opens a list of one option with three fields. The missing color is written as null, and
  // allow_other follows the options as true (F5).
  EXPECT_EQ(meta_hex({SingleSelectMeta{{{opt, "Red", std::nullopt}}, true}}),
            to_hex(cat({hex("A1"), txt("single_select"), hex("A2"), txt("options"), hex("81 A3"),
                        txt("id"), id_item(opt), txt("label"), txt("Red"), txt("color"), hex("F6"),
                        txt("allow_other"), hex("F5")})));
  // A select column without options still writes the list, because the field isn't optional in the
  // written form.
  EXPECT_NE(meta_hex({MultiSelectMeta{}}).find(to_hex(cat({txt("options"), hex("80")}))),
            std::string::npos);
  // Walks the relation kinds and the delete rules side by side. Each of the three names on both
  // sides is seen once, though not in all nine pairings. The name tables must stay in the same
  // order as the lists of values, or the wrong name would be found here.
  for (size_t i = 0; i < 3; ++i) {
    auto ref = meta_hex({ReferenceMeta{id_of<SheetId>(1), id_of<HeaderId>(2),
                                       types::kAllRelationKinds[i], types::kAllOnDelete[i]}});
    EXPECT_NE(ref.find(to_hex(cat({txt("relation"), txt(meta::kRelationKindNames[i]),
                                   txt("on_delete"), txt(meta::kOnDeleteNames[i])}))),
              std::string::npos);
  }
}

TEST(HeaderMetaCbor, JsonSchemaAsCbor) {
  // Inside a schema the double 1.0 is a half float and reads back as a double; 1 is an integer.
  nlohmann::json schema = {{"f", 1.0}, {"i", 1}, {"neg", -3}, {"big", 1e300}, {"s", "x"}};
  auto bytes = item([&](CborWriter& w) { meta::cbor_write_json_value(w, schema); });
  // Numbers take a short form that loses nothing: 1.0 fits in a half float (F9 3C 00), while 1e300
  // needs all eight bytes (FB). The integer -3 is the single byte 22. Keys are in sorted order:
  // big, f, i, neg, s.
  EXPECT_EQ(to_hex(bytes), to_hex(cat({hex("A5"), txt("big"), hex("FB 7E 37 E4 3C 88 00 75 9C"),
                                       txt("f"), hex("F9 3C 00"), txt("i"), hex("01"), txt("neg"),
                                       hex("22"), txt("s"), txt("x")})));
  auto back = read_meta_ok(variant("json", MapDoc{{"schema", bytes}}.bytes()));
  const auto& read = *std::get<JsonMeta>(back.value).schema;
  // The kinds are checked one by one because the JSON library treats 1.0 and 1 as equal. The
  // comparison of the whole schema below would pass even if a double had come back as an integer.
  EXPECT_TRUE(read["f"].is_number_float());
  EXPECT_TRUE(read["i"].is_number_integer());
  EXPECT_EQ(read, schema);
  // A JSON null schema is written like no schema and reads back absent.
  EXPECT_EQ(meta_hex({JsonMeta{nlohmann::json()}}), meta_hex({JsonMeta{}}));
  // The payload is a map whose single key, schema, holds null.
  EXPECT_FALSE(
      std::get<JsonMeta>(read_meta_ok(variant("json", hex("A1 66 73 63 68 65 6D 61 F6"))).value)
          .schema);
  // The same in positional form: an array of one, with a tag (C6) in front of the null. The tag
  // must not turn the null into a value.
  EXPECT_FALSE(std::get<JsonMeta>(read_meta_ok(variant("json", hex("81 C6 F6"))).value).schema);
  // What has no JSON counterpart: NaN and undefined become null; byte strings are refused.
  EXPECT_EQ(
      *std::get<JsonMeta>(read_meta_ok(variant("json", hex("81 82 F9 7E 00 F7"))).value).schema,
      nlohmann::json::array({nullptr, nullptr}));
  // The outer 81 is the positional payload and the inner 81 is the schema itself, an array that
  // holds a byte string. The refusal therefore also works below the top level of a schema.
  EXPECT_EQ(read_printed(variant("json", hex("81 81 41 00")), meta::cbor_read_header_meta),
            sem("invalid type: bytes, expected a JSON value"));
  // The schema is a map with the integer key 1. JSON object keys have to be strings, so it is
  // refused and not converted.
  EXPECT_EQ(read_printed(variant("json", hex("81 A1 01 02")), meta::cbor_read_header_meta),
            sem("invalid type: integer `1`, expected string"));
}

TEST(HeaderMetaCbor, AcceptedShapes) {
  // Keys in another order, an optional field left out, an unknown key with a nested value.
  auto text = read_meta_ok(variant(
      "text",
      MapDoc{{"pattern", txt("p")}, {"multiline", hex("F5")}, {"color", hex("A1 61 61 81 80")}}
          .bytes()));
  // max_length was left out and reads as unset. The unknown key color is skipped together with its
  // nested lists.
  EXPECT_EQ(text, (HeaderMeta{TextMeta{std::nullopt, true, "p"}}));
  // Positional form: optional fields keep their place.
  EXPECT_EQ(read_meta_ok(variant("date", hex("82 F5 F6"))), (HeaderMeta{DateMeta{true, {}}}));
  // The name as a byte string; bounds in exponent notation and with their scale.
  auto number = read_meta_ok(
      cat({hex("A1 46"), Bytes{'n', 'u', 'm', 'b', 'e', 'r'},
           MapDoc{{"precision", hex("00")}, {"min", txt("1.5e3")}, {"max", txt("1.50")}}.bytes()}));
  // The exponent form 1.5e3 must become exactly 1500, and 1.50 must keep both decimals. The check
  // uses identical because the scale matters here and not just the numeric value.
  const auto& n = std::get<NumberMeta>(number.value);
  EXPECT_TRUE(n.min->identical(dec("1500")));
  EXPECT_TRUE(n.max->identical(dec("1.50")));
  // The size limit accepts the whole unsigned 64-bit range, and a missing max_files reads as
  // unset.
  EXPECT_EQ(read_meta_ok(
                variant("attachment", MapDoc{{"allowed_types", array_of({txt("pdf")})},
                                             {"max_size_bytes", uint_item(18446744073709551615u)}}
                                          .bytes())),
            (HeaderMeta{AttachmentMeta{std::nullopt, {"pdf"}, 18446744073709551615u}}));
  // Options: keys in another order, an extra key, no color key, an empty byte string list.
  const auto opt = id_of<SelectOptionId>(4);
  // Inside an option the fields may also change places, an unknown key is skipped, and a missing
  // color reads as unset, just like the null that the writer puts out.
  EXPECT_EQ(
      read_meta_ok(variant(
          "multi_select",
          MapDoc{
              {"options",
               array_of(
                   {MapDoc{{"label", txt("L")}, {"x", hex("A0")}, {"id", id_item(opt)}}.bytes()})}}
              .bytes())),
      (HeaderMeta{MultiSelectMeta{{{opt, "L", std::nullopt}}, std::nullopt}}));
  // 40 is an empty byte string. It stands for an empty list here, as it does for the id lists of
  // the entry records.
  EXPECT_EQ(
      read_meta_ok(variant("single_select",
                           MapDoc{{"options", hex("40")}, {"allow_other", hex("F4")}}.bytes())),
      (HeaderMeta{SingleSelectMeta{}}));
  // A computed chain reads back through both forms.
  HeaderMeta chain{ComputedMeta{HeaderMeta{ComputedMeta{HeaderMeta{NumberMeta{}}}}}};
  // Two computed wrappers around a number type, written and read back, show that the reader
  // follows return types to more than one level.
  EXPECT_EQ(read_meta_ok(item([&](CborWriter& w) { meta::cbor_write_header_meta(w, chain); })),
            chain);
  // The positional payload holds the bare name "auto", so the inner type has the short form while
  // the outer one has the long form.
  EXPECT_EQ(read_meta_ok(variant("computed", array_of({txt("auto")}))),
            (HeaderMeta{ComputedMeta{HeaderMeta{AutoMeta{}}}}));
}

// Each case damages one part of an otherwise readable column type and compares the complete
// message. The helpers first build valid pieces, so that the damage stays limited to what the case
// name says.
TEST(HeaderMetaCbor, ReadErrors) {
  // The unknown-variant message lists the type names in this order, so a new column type has to be
  // added here as well.
  const std::string kNames =
      "one of `text`, `number`, `bool`, `date`, `single_select`, `multi_select`, `reference`, "
      "`attachment`, `user`, `json`, `computed`, `auto`";
  // A valid text payload, since multiline is the one field it can't do without. Cases that test
  // the name or the shape around it use it, so that the payload isn't what fails.
  MapDoc text{{"multiline", hex("F4")}};
  // Complete link settings with all four fields present. The cases wrap this map in
  // MapDoc(reference) before they erase or replace a key; the edit then falls on a copy and the
  // later cases still start from a complete map.
  MapDoc reference{{"target_sheet_id", id_item(id_of<SheetId>(1))},
                   {"target_header_id", id_item(id_of<HeaderId>(2))},
                   {"relation", txt("one_to_one")},
                   {"on_delete", txt("cascade")}};
  // Wraps the given options in a select column with a valid allow_other, so an error can come only
  // from the options.
  auto opts = [](std::initializer_list<Bytes> options) {
    return variant("single_select",
                   MapDoc{{"options", array_of(options)}, {"allow_other", hex("F4")}}.bytes());
  };
  const auto opt = id_item(id_of<SelectOptionId>(1));
  // Kept in a variable because the bytes are needed twice: as the input, and to work out the
  // expected message from the place of the multiline key within them.
  auto multiline_one = variant("text", MapDoc{{"multiline", hex("01")}}.bytes());
  // Some rows mark exact limits. 4294967296 is 2^32, the first precision too large for 32 bits. A
  // positional payload must have exactly as many elements as the type has fields: date needs two,
  // so one and three are both refused. Unlike the map form, it can't leave out an optional field
  // at the end. Tags in front of a payload are refused too, although one inside it, before a
  // schema, is accepted. With id and label both missing from an option, id is reported.
  struct Case {
    std::string name;
    Bytes in;
    std::string printed;
  } cases[] = {
      {"text without multiline", variant("text", MapDoc{{"pattern", hex("F6")}}.bytes()),
       sem("missing field `multiline`")},
      {"multiline 1", multiline_one, bool_error_after(multiline_one, "multiline")},
      {"min as integer",
       variant("number", MapDoc{{"precision", hex("02")}, {"min", hex("05")}}.bytes()),
       sem("invalid type: integer `5`, expected str")},
      {"min not a number",
       variant("number", MapDoc{{"precision", hex("02")}, {"min", txt("abc")}}.bytes()),
       sem("invalid value: string \"abc\", expected a Decimal type representing a fixed-point "
           "number")},
      {"precision 2^32", variant("number", MapDoc{{"precision", uint_item(4294967296)}}.bytes()),
       sem("invalid value: integer `4294967296`, expected u32")},
      {"max_files -1",
       variant("attachment",
               MapDoc{{"max_files", hex("20")}, {"allowed_types", array_of({})}}.bytes()),
       sem("unexpected negative integer")},
      {"reference without on_delete",
       variant("reference", MapDoc(reference).erase("on_delete").bytes()),
       sem("missing field `on_delete`")},
      {"reference target of another kind",
       variant("reference",
               MapDoc(reference).set("target_sheet_id", id_item(id_of<HeaderId>(1))).bytes()),
       sem("expected prefix `sht_`, got `hdr`")},
      {"reference array of three",
       variant("reference", MapDoc(reference).erase("on_delete").positional()),
       sem("invalid length 3, expected struct variant HeaderMeta::Reference with 4 elements")},
      {"json empty array", variant("json", hex("80")),
       sem("invalid length 0, expected struct variant HeaderMeta::Json with 1 element")},
      {"date array of one", variant("date", hex("81 F5")),
       sem("invalid length 1, expected struct variant HeaderMeta::Date with 2 elements")},
      {"date array of three", variant("date", hex("83 F5 F6 F6")),
       sem("invalid length 3, expected struct variant HeaderMeta::Date with 2 elements")},
      {"name Text", variant("Text", text.bytes()),
       sem("unknown variant `Text`, expected " + kNames)},
      {"map of two pairs", cat({hex("A2"), txt("text"), text.bytes(), txt("x"), hex("F6")}),
       sem("invalid type: map, expected enum")},
      {"indefinite one-pair map", cat({hex("BF"), txt("text"), text.bytes(), hex("FF")}),
       sem("invalid type: map, expected enum")},
      {"integer", hex("00"), sem("invalid type: integer `0`, expected enum")},
      {"payload a text", variant("text", txt("a")),
       sem("invalid type: string \"a\", expected struct variant HeaderMeta::Text")},
      {"payload null", variant("user", hex("F6")),
       sem("invalid type: Option value, expected struct variant HeaderMeta::User")},
      {"payload bytes", variant("user", hex("41 00")),
       sem("invalid type: byte array, expected struct variant HeaderMeta::User")},
      {"payload tagged", variant("text", cat({hex("C6"), text.bytes()})),
       sem("invalid type: enum, expected struct variant HeaderMeta::Text")},
      {"payload bignum", variant("text", hex("C2 41 07")),
       sem("invalid type: integer `7` as u128, expected struct variant HeaderMeta::Text")},
      {"bool named by a map", variant("bool", hex("F6")),
       sem("invalid type: newtype variant, expected unit variant")},
      {"text named bare", txt("text"), sem("invalid type: unit variant, expected newtype variant")},
      {"return_type twice",
       variant("computed",
               MapDoc{{"return_type", txt("bool")}, {"return_type", txt("bool")}}.bytes()),
       sem("duplicate field `return_type`")},
      {"computed without return_type", variant("computed", MapDoc{}.bytes()),
       sem("missing field `return_type`")},
      // Options and link settings.
      {"options bytes", variant("single_select", MapDoc{{"options", hex("41 05")}}.bytes()),
       sem("invalid type: integer `5`, expected struct SelectOption")},
      {"options a map", variant("single_select", MapDoc{{"options", hex("A0")}}.bytes()),
       sem("invalid type: map, expected array")},
      {"option without id and label", opts({MapDoc{{"color", txt("red")}}.bytes()}),
       sem("missing field `id`")},
      {"option without label", opts({MapDoc{{"id", opt}}.bytes()}), sem("missing field `label`")},
      {"option label twice",
       opts({MapDoc{{"id", opt}, {"label", txt("a")}, {"label", txt("a")}}.bytes()}),
       sem("duplicate field `label`")},
      {"option id of another kind",
       opts({MapDoc{{"id", id_item(id_of<types::EntryId>(1))}, {"label", txt("a")}}.bytes()}),
       sem("expected prefix `opt_`, got `ent`")},
      {"option not a map", opts({txt("a")}), sem("invalid type: string, expected map")},
      {"relation One_To_One",
       variant("reference", MapDoc(reference).set("relation", txt("One_To_One")).bytes()),
       sem("unknown variant `One_To_One`, expected one of `one_to_one`, `one_to_many`, "
           "`many_to_many`")},
      {"on_delete 0", variant("reference", MapDoc(reference).set("on_delete", hex("00")).bytes()),
       sem("invalid type: integer `0`, expected enum")},
      {"on_delete unknown",
       variant("reference", MapDoc(reference).set("on_delete", txt("drop")).bytes()),
       sem("unknown variant `drop`, expected one of `restrict`, `set_null`, `cascade`")},
      {"allowed_types bytes",
       variant("attachment", MapDoc{{"allowed_types", hex("41 01")}}.bytes()),
       sem("invalid type: integer `1`, expected a string")},
      {"allowed_types element",
       variant("attachment", MapDoc{{"allowed_types", hex("81 01")}}.bytes()),
       sem("invalid type: integer `1`, expected string")},
  };
  // The case name is printed on failure, since many of the inputs differ by a single byte or key.
  for (const auto& c : cases)
    EXPECT_EQ(read_printed(c.in, meta::cbor_read_header_meta), c.printed) << c.name;
}

TEST(HeaderMetaCbor, RandomRoundTrips) {
  // The generator is given a fixed number, not the time or a random source, so a failing case can
  // be looked for again with the same start value.
  RandomModel rnd(7);
  for (int i = 0; i < 3000; ++i) {
    const HeaderMeta m = rnd.meta();
    auto bytes = item([&](CborWriter& w) { meta::cbor_write_header_meta(w, m); });
    // The bytes are read straight from the writer's output, because a column type is a part of a
    // larger record and has no envelope of its own.
    cbor::CborReader r(bytes, cbor::ShapePolicy::kStrict);
    auto back = meta::cbor_read_header_meta(r);
    // ASSERT and not EXPECT, because the next line dereferences the result. The message behind it
    // is evaluated only on failure, so error() isn't called on a successful read.
    ASSERT_TRUE(back) << back.error().message();
    // Compares values and not bytes. The hex output gives the exact input needed to repeat a
    // failure on its own.
    EXPECT_EQ(*back, m) << to_hex(bytes);
  }
}

}  // namespace
}  // namespace quorvex::sheet
