// Cell values in CBOR and compact-binary form: exact bytes, exact printed errors, accepted
// alternative shapes, and round trips of random values.
#include "types/cell_codec.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>

#include "platform/cbor/read.hpp"
#include "platform/cbor_test_util.hpp"

namespace quorvex::types {
namespace {

namespace cbor = platform::cbor;
using cbor::testing::cat;
using cbor::testing::hex;
using cbor::testing::text_item;
using cbor::testing::to_hex;

// Distinct small numbers give distinct ids, the same on every run, so a test can rebuild an id
// from its number instead of keeping it.
template <class Id>
Id id_of(uint64_t n) {
  // Widening to 128 bits first keeps the product from wrapping for any `n`; id 1 has the value
  // 0x1000008.
  return Id(Ulid(static_cast<Uint128>(n) * 0x1000001 + 7));
}

// Writes one cell on its own and returns its bytes as spaced hex, the form in which the
// expectations below are spelled.
std::string cbor_hex(const CellValue& v) {
  std::vector<uint8_t> out;
  cbor::CborWriter w(out);
  cbor_write_cell_value(w, v);
  return to_hex(out);
}

// This helper and the next dereference the parsed result unchecked, so pass only valid decimal
// text and a microsecond count within the legal date range.
CellValue number(std::string_view text) { return CellValue::number(*Decimal::parse(text)); }
CellValue date_micros(int64_t us) { return CellValue::date(*DateTime::from_unix_micros(us)); }

// Reads one cell value from `in`; "ok" or the printed error.
std::string read_printed(const std::vector<uint8_t>& in,
                         cbor::ShapePolicy p = cbor::ShapePolicy::kLenient) {
  // Input left after the value is not looked at, so "ok" does not mean that all of `in` was used.
  // Tests that care about this check the reader's offset themselves.
  cbor::CborReader r(in, p);
  auto v = cbor_read_cell_value(r);
  return v ? "ok" : v.error().message();
}

// Builds the expected message through the error type's own printing, so the cases list just the
// inner text. Errors that print a position are spelled out in full instead.
std::string sem(std::string_view text) {
  return cbor::CborReadError::semantic(std::string(text)).message();
}

// ---- writer bytes ----

TEST(CellCbor, WrittenBytes) {
  // The empty cell is a bare text, 65 being the head of a five-byte string. The other cells here
  // are one-entry maps (A1) from the kind's name to its payload.
  EXPECT_EQ(cbor_hex(CellValue::empty()), "65 65 6D 70 74 79");
  EXPECT_EQ(cbor_hex(CellValue::text("ab")), "A1 64 74 65 78 74 62 61 62");
  // A number is written as its decimal text, trailing zero included: 64 heads the four characters
  // 1.50.
  EXPECT_EQ(cbor_hex(number("1.50")), "A1 66 6E 75 6D 62 65 72 64 31 2E 35 30");
  EXPECT_EQ(cbor_hex(number("12.50")), "A1 66 6E 75 6D 62 65 72 65 31 32 2E 35 30");
  EXPECT_EQ(cbor_hex(CellValue::boolean(true)), "A1 64 62 6F 6F 6C F5");
  EXPECT_EQ(cbor_hex(CellValue::boolean(false)), "A1 64 62 6F 6F 6C F4");
  // A date is a plain CBOR integer of microseconds since 1970 in the shortest head that fits: 0 is
  // the single byte 00, while the next two counts exceed 32 bits and need 1B with eight bytes.
  EXPECT_EQ(cbor_hex(date_micros(0)), "A1 64 64 61 74 65 00");
  EXPECT_EQ(cbor_hex(date_micros(1704067200000000)),
            "A1 64 64 61 74 65 1B 00 06 0D D7 10 21 20 00");
  EXPECT_EQ(cbor_hex(date_micros(1700000000123456)),
            "A1 64 64 61 74 65 1B 00 06 0A 24 18 20 22 40");
  // CBOR stores a negative n as -1 - n: -1 becomes 0 under head 20, and -1000000 becomes 999999,
  // which is 00 0F 42 3F behind 3A.
  EXPECT_EQ(cbor_hex(date_micros(-1)), "A1 64 64 61 74 65 20");
  EXPECT_EQ(cbor_hex(date_micros(-1000000)), "A1 64 64 61 74 65 3A 00 0F 42 3F");
  // An empty list keeps its kind, with 80 (an array of no items) as payload, and so stays distinct
  // from the empty cell.
  EXPECT_EQ(cbor_hex(CellValue::multi_select({})), "A1 6C 6D 75 6C 74 69 5F 73 65 6C 65 63 74 80");
  // An error without fields is just its name as text, here 62 6E 61 for na.
  EXPECT_EQ(cbor_hex(CellValue::error(FormulaError::na())), "A1 65 65 72 72 6F 72 62 6E 61");
  EXPECT_EQ(cbor_hex(CellValue::error(FormulaError::num())), "A1 65 65 72 72 6F 72 63 6E 75 6D");
  // An error with fields nests one map deeper: "error" leads to a map with the key "ref", and that
  // to a two-entry map holding kind and then name.
  EXPECT_EQ(cbor_hex(CellValue::error(FormulaError::ref(RefKind::Sheet, "Sales"))),
            "A1 65 65 72 72 6F 72 A1 63 72 65 66 A2 64 6B 69 6E 64 65 73 68 65 65 74 64 6E 61 6D "
            "65 65 53 61 6C 65 73");
  EXPECT_EQ(cbor_hex(CellValue::error(FormulaError::name("F"))),
            "A1 65 65 72 72 6F 72 A1 64 6E 61 6D 65 A1 68 66 75 6E 63 74 69 6F 6E 61 46");
  // An empty detail is still written, as the zero-length text 60, so that the field is present
  // when read back.
  EXPECT_EQ(cbor_hex(CellValue::error(FormulaError::other(""))),
            "A1 65 65 72 72 6F 72 A1 65 6F 74 68 65 72 A1 66 64 65 74 61 69 6C 60");
  EXPECT_EQ(cbor_hex(CellValue::error(FormulaError::type("a", "b"))),
            "A1 65 65 72 72 6F 72 A1 64 74 79 70 65 A2 68 65 78 70 65 63 74 65 64 61 61 63 67 6F "
            "74 61 62");
  for (auto [fe, name] :
       {std::pair{FormulaError::value(), "value"}, std::pair{FormulaError::cycle(), "cycle"},
        std::pair{FormulaError::calc(), "calc"}}) {
    EXPECT_EQ(cbor_hex(CellValue::error(fe)), "A1 65 65 72 72 6F 72 " + to_hex(text_item(name)));
  }
  // A reference is a list even when it holds one id, hence the 81 before the id's text.
  auto ent = id_of<EntryId>(1);
  EXPECT_EQ(cbor_hex(CellValue::reference({ent})),
            "A1 69 72 65 66 65 72 65 6E 63 65 81 " + to_hex(text_item(ent.to_string())));
  // A select holds exactly one option, so its id follows the key directly, with no array head.
  EXPECT_EQ(cbor_hex(CellValue::select(id_of<SelectOptionId>(2))),
            "A1 66 73 65 6C 65 63 74 " + to_hex(text_item(id_of<SelectOptionId>(2).to_string())));
  // Members in byte order, compact; json null is the text null.
  nlohmann::json obj = nlohmann::json::object();
  // Set in reverse, so the expected a-before-b order cannot come from the order of insertion.
  obj["b"] = 1;
  obj["a"] = "x";
  EXPECT_EQ(cbor_hex(CellValue::json(obj)),
            "A1 64 6A 73 6F 6E " + to_hex(text_item("{\"a\":\"x\",\"b\":1}")));
  EXPECT_EQ(cbor_hex(CellValue::json(nullptr)), "A1 64 6A 73 6F 6E 64 6E 75 6C 6C");
}

TEST(CellCbor, NumberTexts) {
  // The sign of zero and trailing zeros must survive: -0.00 is not folded into 0. The last entry
  // has 2^96 - 1 as its digits with 28 decimals, the same limits that random_cell draws numbers
  // from.
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"1.50", "1.50"},   {"-0.5", "-0.5"},
      {"0", "0"},         {"0.000", "0.000"},
      {"-0", "-0"},       {"-0.00", "-0.00"},
      {"100", "100"},     {"0.005", "0.005"},
      {"-0.05", "-0.05"}, {"7.9228162514264337593543950335", "7.9228162514264337593543950335"}};
  for (auto& c : cases) {
    EXPECT_EQ(cbor_hex(number(c.in)), "A1 66 6E 75 6D 62 65 72 " + to_hex(text_item(c.text)))
        << c.in;
  }
}

TEST(CellCbor, CellsFieldAndMap) {
  std::vector<uint8_t> out;
  cbor::CborWriter w(out);
  // Only the field's name and its list are written, with no map head around them; the caller
  // supplies that. With no cells the list is 80.
  cbor_write_cells_field(w, "changes", {});
  EXPECT_EQ(to_hex(out), "67 63 68 61 6E 67 65 73 80");
  out.clear();
  auto h = id_of<HeaderId>(3);
  // The same header appears twice on purpose: a list keeps both pairs, each written as 82, the
  // header id and the value.
  CellList cells = {{h, number("12.50")}, {h, CellValue::empty()}};
  cbor_write_cells_field(w, "cells", cells);
  EXPECT_EQ(to_hex(out), "65 63 65 6C 6C 73 82 82 " + to_hex(text_item(h.to_string())) +
                             " A1 66 6E 75 6D 62 65 72 65 31 32 2E 35 30 82 " +
                             to_hex(text_item(h.to_string())) + " 65 65 6D 70 74 79");
  // Both pairs of a repeated header come back, in order.
  cbor::CborReader r(std::span<const uint8_t>(out).subspan(6));
  // The reader starts past the six bytes of the key (65 and the letters of "cells"), because
  // cbor_read_cells expects the list itself.
  auto back = cbor_read_cells(r);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, cells);

  out.clear();
  CellMap map = {{id_of<HeaderId>(9), CellValue::boolean(true)}, {h, CellValue::text("t")}};
  cbor_write_cell_values(w, map);
  // Only the head is compared, A2 for a map of two entries; the contents are checked by reading
  // them back, so this test does not fix the order of entries.
  EXPECT_EQ(out[0], 0xA2);
  cbor::CborReader rm(out);
  EXPECT_EQ(cbor_read_cell_values(rm).value(), map);
}

// ---- reader: accepted shapes ----

TEST(CellCbor, AcceptedShapes) {
  auto opt = id_of<SelectOptionId>(5).to_string();
  auto ent = id_of<EntryId>(6).to_string();
  // Shapes other than the writer's own that must still be read: 44 gives the kind as a byte
  // string, 7F to FF is a text in chunks, and D9 D9 F7 and C1 are tags to be passed over. C3 41 00
  // is a negative bignum with magnitude byte 0, so its value is -1 - 0 = -1. The byte string 40,
  // being empty, counts as an empty list.
  struct Case {
    std::vector<uint8_t> in;
    CellValue want;
  } cases[] = {
      {hex("A1 44 74 65 78 74 7F 61 61 61 62 FF"), CellValue::text("ab")},     // bytes key, chunks
      {hex("D9 D9 F7 A1 C1 64 62 6F 6F 6C C1 F5"), CellValue::boolean(true)},  // tags
      {cat({hex("A1 46 6E 75 6D 62 65 72"), text_item("1.5e3")}), number("1500")},
      {cat({hex("A1 66 6E 75 6D 62 65 72"), text_item("1E-2")}), number("0.01")},
      {cat({hex("A1 66 6E 75 6D 62 65 72"), text_item("12")}), number("12")},
      {cat({hex("A1 66 6E 75 6D 62 65 72"), text_item("-0.5")}), number("-0.5")},
      {hex("A1 64 64 61 74 65 C3 41 00"), date_micros(-1)},  // bignum date
      {cat({hex("A1 6C 6D 75 6C 74 69 5F 73 65 6C 65 63 74 9F"), text_item(opt), text_item(opt),
            hex("FF")}),
       CellValue::multi_select({id_of<SelectOptionId>(5), id_of<SelectOptionId>(5)})},
      {hex("A1 69 72 65 66 65 72 65 6E 63 65 40"), CellValue::reference({})},
      // An id text in chunks is joined before it is parsed.
      {cat({hex("A1 69 72 65 66 65 72 65 6E 63 65 81 7F"), text_item(ent.substr(0, 4)),
            text_item(ent.substr(4)), hex("FF")}),
       CellValue::reference({id_of<EntryId>(6)})},
      {cat({hex("A1 69 72 65 66 65 72 65 6E 63 65 81"), text_item(ent)}),
       CellValue::reference({id_of<EntryId>(6)})},
      {cat({hex("A1 64 6A 73 6F 6E"), text_item(" [1,2]\n")}),
       CellValue::json(nlohmann::json::array({1, 2}))},
      {hex("A1 65 65 72 72 6F 72 62 6E 61"), CellValue::error(FormulaError::na())},
  };
  for (auto& c : cases) {
    cbor::CborReader r(c.in);
    auto v = cbor_read_cell_value(r);
    ASSERT_TRUE(v) << to_hex(c.in) << " " << v.error().message();
    EXPECT_EQ(*v, c.want) << to_hex(c.in);
    // The value must use up its input exactly, including closing FF breaks; a reader that stopped
    // early would hand the rest to whatever is read next.
    EXPECT_EQ(r.offset(), c.in.size()) << to_hex(c.in);
  }
  // The number keeps the scale of its text.
  auto in = cat({hex("A1 66 6E 75 6D 62 65 72"), text_item("12.50")});
  cbor::CborReader r(in);
  // Dropping the final zero would give 12.5, whose scale is 1.
  EXPECT_EQ(cbor_read_cell_value(r)->get_if<Decimal>()->scale(), 2u);
}

// ---- reader: refused shapes and their printed errors ----

TEST(CellCbor, ReadErrors) {
  // The message lists the kinds in this fixed order, and names are matched by exact case, which is
  // why `Text` is unknown.
  const std::string names =
      "one of `empty`, `text`, `number`, `bool`, `date`, `select`, `multi_select`, `reference`, "
      "`attachment`, `user`, `json`, `error`";
  // Both ids are well formed, so they are refused for their prefix alone: a user id given as a
  // select, and an attachment id in a user list after a first id that passes.
  auto usr = id_of<UserId>(1).to_string();
  auto att = id_of<AttachmentId>(1).to_string();
  // Head 79 10 01 announces a text of 0x1001 = 4097 bytes, and the resize adds exactly that many
  // digits. The expected error is about the type and does not quote the text, unlike the one for
  // "abc".
  std::vector<uint8_t> long_num = {0xA1, 0x66, 'n', 'u', 'm', 'b', 'e', 'r', 0x79, 0x10, 0x01};
  long_num.resize(long_num.size() + 4097, '1');
  // Printed positions are byte offsets of the offending item's head. In A1 64 62 6F 6F 6C 01 the
  // 01 is at 6, and a tag in front moves it to 7. Syntax(8) points at the head 62, not at the bad
  // byte FF two places later. A byte string given for a list is read as a list of its byte values,
  // so 41 41 is refused as integer 65. The count 9B 10 00... claims 2^60 ids and must end as
  // missing input.
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
  } cases[] = {
      {hex("A2 64 74 65 78 74 60 64 62 6F 6F 6C F5"), sem("invalid type: map, expected enum")},
      {hex("01"), sem("invalid type: integer `1`, expected enum")},
      {hex("64 54 65 78 74"), sem("unknown variant `Text`, expected " + names)},
      {hex("A1 64 74 65 78 74 07"), sem("invalid type: integer `7`, expected string")},
      {hex("A1 66 6E 75 6D 62 65 72 0C"), sem("invalid type: integer `12`, expected str")},
      {hex("A1 66 6E 75 6D 62 65 72 F9 3E 00"),
       sem("invalid type: floating point `1.5`, expected str")},
      {long_num, sem("invalid type: string, expected str")},
      {cat({hex("A1 66 6E 75 6D 62 65 72"), text_item("abc")}),
       sem("invalid value: string \"abc\", expected a Decimal type representing a fixed-point "
           "number")},
      {hex("A1 66 6E 75 6D 62 65 72 62 31 FF"), "Syntax(8)"},
      {hex("A1 64 62 6F 6F 6C 01"), "Semantic(Some(6), \"expected bool\")"},
      {hex("A1 64 62 6F 6F 6C C1 F6"), "Semantic(Some(7), \"expected bool\")"},
      {hex("A1 64 64 61 74 65 1B 80 00 00 00 00 00 00 00"), sem("integer too large")},
      {cat({hex("A1 64 64 61 74 65"), text_item("2024-01-01")}),
       sem("invalid type: string, expected integer")},
      {hex("A1 64 64 61 74 65 1B 71 F0 BA 39 7E D1 E0 00"),  // the last legal count + 1
       sem("value is not a legal timestamp: 8210266876800000000")},
      {hex("A1 64 64 61 74 65 3B 73 AA 73 A8 B3 28 80 00"),  // the first legal count - 1
       sem("value is not a legal timestamp: -8334601228800000001")},
      {hex("A1 64 64 61 74 65 3B 73 AA 73 BC D0 FF DF FF"),  // -262144-12-31T00:00:00Z
       sem("value is not a legal timestamp: -8334601315200000000")},
      {cat({hex("A1 66 73 65 6C 65 63 74"), text_item(usr)}),
       sem("expected prefix `opt_`, got `usr`")},
      {hex("A1 64 75 73 65 72 41 41"), sem("invalid type: integer `65`, expected a string")},
      {hex("A1 64 75 73 65 72 F6"), sem("invalid type: null, expected array")},
      {hex("A1 69 72 65 66 65 72 65 6E 63 65 9B 10 00 00 00 00 00 00 00"),
       cbor::CborReadError::io().message()},
      {cat({hex("A1 64 75 73 65 72 82"), text_item(usr), text_item(att)}),
       sem("expected prefix `usr_`, got `att`")},
      {cat({hex("A1 64 75 73 65 72 81"), text_item("usr-1")}),
       sem("missing `_` separator in id string `usr-1`")},
      {hex("A1 64 6A 73 6F 6E A0"), sem("invalid type: map, expected string")},
      {hex("A1 64 6A 73 6F 6E 41 00"), sem("invalid type: bytes, expected string")},
      {hex("A1 65 65 72 72 6F 72 05"), sem("invalid type: integer `5`, expected enum")},
      {hex("64 74 65 78 74"), cbor::CborReadError::io().message()},
  };
  // The whole message is compared, so a change of wording in the reader fails here as surely as a
  // change in what it accepts.
  for (auto& c : cases) EXPECT_EQ(read_printed(c.in), c.out) << to_hex(c.in);
}

TEST(CellCbor, JsonPayloads) {
  auto json_cell = [](std::string_view text) {
    return cat({hex("A1 64 6A 73 6F 6E"), text_item(text)});
  };
  // Columns count from 1 within the payload text, not within the CBOR input: the second value of
  // `1 2` is at column 3. An empty text reports column 0.
  EXPECT_EQ(read_printed(json_cell("1 2")), sem("trailing characters at line 1 column 3"));
  EXPECT_EQ(read_printed(json_cell("")), sem("EOF while parsing a value at line 1 column 0"));
  EXPECT_EQ(read_printed(json_cell("{\"a\":1} x")), sem("trailing characters at line 1 column 9"));
  // 127 nested arrays are written and read back; the 128th level is refused on reading.
  for (size_t depth : {127u, 128u}) {
    nlohmann::json v = nlohmann::json::array();
    // The start value is already one level, so the loop adds depth - 1 more: 126 rounds give 127
    // nested arrays.
    for (size_t i = 1; i < depth; ++i) v = nlohmann::json::array({v});
    std::vector<uint8_t> out;
    cbor::CborWriter w(out);
    cbor_write_cell_value(w, CellValue::json(v));
    auto got = read_printed(out);
    if (depth == 127) {
      EXPECT_EQ(got, "ok");
    } else {
      // Only the start of the message is matched; the exact column is left open.
      EXPECT_NE(got.find("recursion limit exceeded at line 1 column"), std::string::npos) << got;
    }
  }
}

TEST(CellCbor, DateRangeBoundaries) {
  // The two ends of the range must themselves be accepted, which catches a limit that is off by
  // one on the inner side. ReadErrors covers the counts just outside.
  for (int64_t us : {DateTime::kMinMicros, DateTime::kMaxMicros}) {
    std::vector<uint8_t> out;
    cbor::CborWriter w(out);
    auto v = date_micros(us);
    cbor_write_cell_value(w, v);
    cbor::CborReader r(out);
    EXPECT_EQ(cbor_read_cell_value(r).value(), v);
  }
}

// ---- formula errors and reference kinds ----

TEST(FormulaErrorCbor, Shapes) {
  // Adds the outer map and the key "error", so each case spells only the bytes of the formula
  // error.
  auto err = [](std::string_view h) { return cat({hex("A1 65 65 72 72 6F 72"), hex(h)}); };
  // Fields may come as a map in either order, with unknown keys skipped along with their nested
  // values, or as an array in the order kind, name. A map that lacks fields is refused for the
  // first one in declared order: a `type` with only `got` misses `expected`. A short array is
  // refused for its length instead. The tag C1 is passed over before a text but not before the map
  // of fields.
  struct Case {
    std::vector<uint8_t> in;
    std::string out;  // "ok:<code>" or the printed error
  } cases[] = {
      {err("A1 63 72 65 66 A2 64 6E 61 6D 65 61 42 64 6B 69 6E 64 65 73 68 65 65 74"), "ok"},
      {err("A1 63 72 65 66 BF 64 6B 69 6E 64 65 73 68 65 65 74 61 78 A1 61 79 80 64 6E 61 6D 65 "
           "61 42 FF"),
       "ok"},
      {err("A1 63 72 65 66 82 65 73 68 65 65 74 61 42"), "ok"},
      {err("A1 63 72 65 66 9F 65 73 68 65 65 74 61 42 FF"), "ok"},
      {err("A1 43 72 65 66 82 C1 65 73 68 65 65 74 C1 61 42"), "ok"},
      {err("A1 63 72 65 66 A0"), sem("missing field `kind`")},
      {err("A1 64 6E 61 6D 65 A0"), sem("missing field `function`")},
      {err("A1 65 6F 74 68 65 72 A0"), sem("missing field `detail`")},
      {err("A1 64 74 79 70 65 A0"), sem("missing field `expected`")},
      {err("A1 64 74 79 70 65 A1 63 67 6F 74 61 61"), sem("missing field `expected`")},
      {err("A1 63 72 65 66 A1 64 6B 69 6E 64 65 73 68 65 65 74"), sem("missing field `name`")},
      {err("A1 65 6F 74 68 65 72 A2 66 64 65 74 61 69 6C 60 66 64 65 74 61 69 6C 01"),
       sem("duplicate field `detail`")},
      {err("A1 64 6E 61 6D 65 80"),
       sem("invalid length 0, expected struct variant FormulaError::Name with 1 element")},
      {err("A1 63 72 65 66 81 65 73 68 65 65 74"),
       sem("invalid length 1, expected struct variant FormulaError::Ref with 2 elements")},
      {err("A1 64 74 79 70 65 9F 61 61 FF"),
       sem("invalid length 1, expected struct variant FormulaError::Type with 2 elements")},
      {err("65 56 61 6C 75 65"),
       sem("unknown variant `Value`, expected one of `value`, `num`, `ref`, `cycle`, `calc`, "
           "`name`, `na`, `other`, `type`")},
      {err("A1 63 72 65 66 82 65 53 68 65 65 74 61 42"),
       sem("unknown variant `Sheet`, expected one of `header`, `sheet`, `entry`, `index`")},
      {err("02"), sem("invalid type: integer `2`, expected enum")},
      {err("A1 02 F6"), sem("invalid type: integer `2`, expected str or bytes")},
      {err("45 76 61 6C 75 65"), sem("invalid type: bytes, expected enum")},
      {err("A1 63 72 65 66 82 00 61 42"), sem("invalid type: integer `0`, expected enum")},
      {err("A1 63 72 65 66 05"),
       sem("invalid type: integer `5`, expected struct variant FormulaError::Ref")},
      {err("A1 63 72 65 66 F6"),
       sem("invalid type: Option value, expected struct variant FormulaError::Ref")},
      {err("A1 64 74 79 70 65 41 00"),
       sem("invalid type: byte array, expected struct variant FormulaError::Type")},
      {err("A1 64 6E 61 6D 65 C1 A1 68 66 75 6E 63 74 69 6F 6E 61 46"),
       sem("invalid type: enum, expected struct variant FormulaError::Name")},
      {err("A1 65 6F 74 68 65 72 A1 66 64 65 74 61 69 6C 41 00"),
       sem("invalid type: bytes, expected string")},
      {err("A1 65 6F 74 68 65 72 A1 66 64 65 74 61 69 6C F6"),
       sem("invalid type: null, expected string")},
      // The kind's entry value stays in the input and is met where the next key should be.
      {err("A1 63 72 65 66 A2 64 6B 69 6E 64 A1 65 73 68 65 65 74 F6 64 6E 61 6D 65 61 42"),
       sem("invalid type: null, expected str or bytes")},
      // A bare payload variant takes the next item.
      {err("65 6F 74 68 65 72 A1 66 64 65 74 61 69 6C 61 64"), "ok"},
      {err("65 6F 74 68 65 72"), cbor::CborReadError::io().message()},
  };
  for (auto& c : cases) EXPECT_EQ(read_printed(c.in), c.out) << to_hex(c.in);

  // Left-over items: "value" with a null, a three-element type array.
  auto in = hex("A1 65 76 61 6C 75 65 F6 07");
  // This reader takes the formula error itself, so the input starts at its map, without the outer
  // "error" key.
  cbor::CborReader r(in);
  EXPECT_EQ(cbor_read_formula_error(r).value(), FormulaError::value());
  EXPECT_EQ(cbor::skip_value(r).has_value(), true);  // the null
  // Reading 7 next proves where the reader stopped: `value` has no payload, so the null paired
  // with it was left for the caller to skip.
  EXPECT_EQ(cbor::read_u64(r).value(), 7u);
  // Array head 83 promises three items where `type` has two fields. The lenient reader takes
  // "number" and "text" and leaves "x" as the next item.
  auto in2 = hex("A1 64 74 79 70 65 83 66 6E 75 6D 62 65 72 64 74 65 78 74 61 78");
  cbor::CborReader r2(in2);
  EXPECT_EQ(cbor_read_formula_error(r2).value(), FormulaError::type("number", "text"));
  EXPECT_EQ(cbor::read_text(r2).value(), "x");
  EXPECT_EQ(cbor::CborReader(in2, cbor::ShapePolicy::kStrict).policy(), cbor::ShapePolicy::kStrict);
  // Under the strict policy the same bytes are refused by their length, so nothing can be left
  // over for the caller.
  cbor::CborReader strict(in2, cbor::ShapePolicy::kStrict);
  EXPECT_EQ(cbor_read_formula_error(strict).error().message(),
            sem("invalid length 3, expected struct variant FormulaError::Type with 2 elements"));

  // Names are matched in lower case only; `Index` is refused with the full list of choices.
  EXPECT_EQ(ref_kind_from_name("index").value(), RefKind::Index);
  EXPECT_EQ(ref_kind_from_name("Index").error().text(),
            "unknown variant `Index`, expected one of `header`, `sheet`, `entry`, `index`");
}

// ---- cell pairs and lists ----

TEST(CellList, Shapes) {
  auto h = id_of<HeaderId>(4).to_string();
  auto sht = id_of<SheetId>(4).to_string();
  // Builds a pair of the header `h` and whatever `rest` spells; `rest` must be one complete item,
  // since head 82 promises exactly two.
  auto pair = [&](std::string_view rest) { return cat({hex("82"), text_item(h), hex(rest)}); };
  // `out` is the number of pairs read, or the printed error. Byte strings are again read as lists
  // of numbers, at both levels: 41 05 is a list whose only element, 5, is no pair, while in 81 41
  // 68 the pair itself is a byte string and its first byte, 0x68 = 104, stands where the header id
  // should be.
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
  } cases[] = {
      {hex("40"), "0"},
      {hex("80"), "0"},
      {cat({hex("C1 9F C1"), pair("65 65 6D 70 74 79"), pair("65 65 6D 70 74 79"), hex("FF")}),
       "2"},
      {hex("41 05"), sem("invalid type: integer `5`, expected a tuple of size 2")},
      // A count far beyond the input reserves little and ends at the missing pair.
      {hex("9B 10 00 00 00 00 00 00 00"), cbor::CborReadError::io().message()},
      {hex("A0"), sem("invalid type: map, expected array")},
      {hex("81 61 61"), sem("invalid type: string, expected array")},
      {hex("81 80"), sem("invalid length 0, expected a tuple of size 2")},
      {cat({hex("81 81"), text_item(h)}), sem("invalid length 1, expected a tuple of size 2")},
      {cat({hex("81 9F"), text_item(h), hex("FF")}),
       sem("invalid length 1, expected a tuple of size 2")},
      {hex("81 40"), sem("invalid length 0, expected a tuple of size 2")},
      {hex("81 41 68"), sem("invalid type: integer `104`, expected a string")},
      {hex("81 A0"), sem("invalid type: map, expected array")},
      {cat({hex("81 82"), text_item(sht), hex("65 65 6D 70 74 79")}),
       sem("expected prefix `hdr_`, got `sht`")},
      {hex("81 82 05 65 65 6D 70 74 79"), sem("invalid type: integer `5`, expected string")},
      // "empty" as a one-entry map leaves its null, which the list then meets.
      {cat({hex("82"), pair("A1 65 65 6D 70 74 79 F6"), pair("65 65 6D 70 74 79")}),
       sem("invalid type: null, expected array")},
  };
  for (auto& c : cases) {
    cbor::CborReader r(c.in);
    auto v = cbor_read_cells(r);
    // On success only the count is compared; the contents of pairs are checked in
    // CellsFieldAndMap.
    EXPECT_EQ(v ? std::to_string(v->size()) : v.error().message(), c.out) << to_hex(c.in);
  }
  // A three-element pair yields its first two items and leaves the third.
  auto three = cat({hex("83"), text_item(h), hex("65 65 6D 70 74 79 07")});
  cbor::CborReader r(three);
  ASSERT_TRUE(cbor_read_cell_pair(r));
  // The 7 is the pair's third element. A caller reading a list would meet it where the next pair
  // should begin.
  EXPECT_EQ(cbor::read_u64(r).value(), 7u);
  // The strict policy turns the surplus element into an error instead of leaving it.
  cbor::CborReader strict(three, cbor::ShapePolicy::kStrict);
  EXPECT_EQ(cbor_read_cell_pair(strict).error().message(),
            sem("invalid length 3, expected a tuple of size 2"));
}

TEST(CellMap, Shapes) {
  auto h = id_of<HeaderId>(4).to_string();
  // A map of open length (BF to FF) with one header twice, first with the empty cell and then with
  // true.
  auto in = cat({hex("BF"), text_item(h), hex("65 65 6D 70 74 79"), text_item(h),
                 hex("A1 64 62 6F 6F 6C F5 FF")});
  cbor::CborReader r(in);
  auto m = cbor_read_cell_values(r);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->begin()->second, CellValue::boolean(true));  // the later value wins
  // An empty array is not taken for an empty map, although the list reader accepts an empty byte
  // string as an empty list.
  auto arr = hex("80");
  cbor::CborReader r2(arr);
  EXPECT_EQ(cbor_read_cell_values(r2).error().message(),
            sem("invalid type: sequence, expected map"));
}

TEST(CellCbor, StrictPolicyRefusesUnwrittenShapes) {
  // "empty" is written as a bare text, so a map entry pairing it with null is a shape the writer
  // does not produce.
  EXPECT_EQ(read_printed(hex("A1 65 65 6D 70 74 79 F6"), cbor::ShapePolicy::kStrict),
            sem("invalid type: newtype variant, expected unit variant"));
  // The opposite case: "text" stands bare with its payload "a" right behind it, where the writer
  // puts a map entry. The lenient policy, used by the last check, accepts it.
  EXPECT_EQ(read_printed(hex("64 74 65 78 74 61 61"), cbor::ShapePolicy::kStrict),
            sem("invalid type: unit variant, expected newtype variant"));
  EXPECT_EQ(read_printed(hex("64 74 65 78 74 61 61")), "ok");
}

// ---- compact-binary form ----

std::string compact_hex(const CellValue& v) { return to_hex(write_compact_cell(v).value()); }

TEST(CellCompact, WrittenBytes) {
  // The first byte is the kind's number, counted in the order in which ReadErrors lists the names:
  // 00 empty, 01 text, up to 0B error. The payload follows, with each text behind its length.
  EXPECT_EQ(compact_hex(CellValue::empty()), "00");
  EXPECT_EQ(compact_hex(CellValue::text("hi")), "01 02 68 69");
  EXPECT_EQ(compact_hex(CellValue::boolean(true)), "03 01");
  // Numbers are text in this form too, so 12.50 keeps its last zero: length 05, then five
  // characters.
  EXPECT_EQ(compact_hex(number("12.50")), "02 05 31 32 2E 35 30");
  EXPECT_EQ(compact_hex(number("0.00")), "02 04 30 2E 30 30");
  // Dates are zig-zag coded before the varint: 1000000 doubles to 2000000 = 0x1E8480, and -1000000
  // becomes 1999999 = 0x1E847F. Both need FC with four little-endian bytes.
  EXPECT_EQ(compact_hex(date_micros(1000000)), "04 FC 80 84 1E 00");
  EXPECT_EQ(compact_hex(date_micros(-1000000)), "04 FC 7F 84 1E 00");
  EXPECT_EQ(compact_hex(date_micros(0)), "04 00");
  EXPECT_EQ(compact_hex(date_micros(-1)), "04 01");
  // In CBOR the 30-character id is headed by 78 1E. Cutting the first three hex characters drops
  // the 78 and leaves 1E, which is also the compact length byte; the 01 before it is the number of
  // ids.
  auto ent = id_of<EntryId>(8);
  EXPECT_EQ(compact_hex(CellValue::reference({ent})),
            "07 01 " + to_hex(text_item(ent.to_string())).substr(3));
  EXPECT_EQ(compact_hex(CellValue::json({{"a", 1}})), "0A 07 7B 22 61 22 3A 31 7D");
  // After the kind 0B come the error's own number 02 for ref, the reference kind 01 for sheet, and
  // the name with its length 06.
  EXPECT_EQ(compact_hex(CellValue::error(FormulaError::ref(RefKind::Sheet, "Orders"))),
            "0B 02 01 06 4F 72 64 65 72 73");
  EXPECT_EQ(compact_hex(CellValue::error(FormulaError::na())), "0B 06");
  EXPECT_EQ(compact_hex(CellValue::error(FormulaError::num())), "0B 01");
  EXPECT_EQ(compact_hex(CellValue::error(FormulaError::type("a", "b"))), "0B 08 01 61 01 62");
}

std::string compact_read(const std::vector<uint8_t>& in, size_t* pos = nullptr) {
  // `pos`, when given, receives the reader's position whether or not the read succeeded.
  platform::compact::Reader r(in);
  auto v = read_compact_cell(r);
  if (pos) *pos = r.position();
  return v ? "ok" : v.error().message();
}

TEST(CellCompact, Reading) {
  using platform::compact::CompactError;
  auto opt_lower = id_of<SelectOptionId>(3).to_string();
  // Starts at 4 to leave the prefix `opt_` as it is; only the id's own characters change case, and
  // such an id must still be read.
  for (size_t i = 4; i < opt_lower.size(); ++i)
    opt_lower[i] = static_cast<char>(std::tolower(opt_lower[i]));
  auto ent = id_of<EntryId>(3).to_string();
  // One length byte is a complete varint only up to 250, which the 30-character ids stay well
  // below.
  auto compact_text = [](std::string_view s) {
    std::vector<uint8_t> v(s.size() + 1);
    v[0] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), v.begin() + 1);
    return v;
  };
  // FB 02 00 is kind 2 in a wider form than needed and is accepted, but the same kind as a 64-bit
  // integer (FD) is refused, since a kind is read as 32 bits. FC 40 42 0F 00 claims 1000000 ids
  // with two present, so the read must fail at the third. In the 01 FD case the text claims 2^62
  // bytes with one present.
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
  } cases[] = {
      {hex("0C"), CompactError::variant_index(12, 12).message()},
      {hex(""), CompactError::unexpected_end(1).message()},
      {hex("FB 02 00 01 31"), "ok"},
      {hex("FD 02 00 00 00 00 00 00 00 00"),
       CompactError::invalid_integer_type(platform::compact::IntWidth::U32,
                                          platform::compact::IntWidth::U64)
           .message()},
      {hex("03 02"), CompactError::invalid_bool(2).message()},
      {hex("02 03 31 65 33"), "ok"},
      {hex("02 03 61 62 63"),
       CompactError::custom("invalid value: string \"abc\", expected a Decimal type representing "
                            "a fixed-point number")
           .message()},
      {hex("04 FD 00 C0 A3 FD 72 74 E1 E3"),  // zig-zag of the last legal count + 1
       CompactError::custom("value is not a legal timestamp: 8210266876800000000").message()},
      {cat({hex("06 FC 40 42 0F 00"), compact_text(opt_lower), compact_text(opt_lower)}),
       CompactError::unexpected_end(1).message()},
      {hex("01 FD 00 00 00 00 00 00 00 40 61"),
       CompactError::unexpected_end(uint64_t{1} << 62).message().substr(0, 0) + "*"},
      {cat({hex("05"), compact_text(opt_lower)}), "ok"},
      {cat({hex("05"), compact_text(ent)}),
       CompactError::custom("expected prefix `opt_`, got `ent`").message()},
      {hex("0A 03 20 31 20"), "ok"},
      {hex("0B 09"), CompactError::variant_index(9, 9).message()},
      {hex("0B 02 04 00"), CompactError::variant_index(4, 4).message()},
  };
  for (auto& c : cases) {
    auto got = compact_read(c.in);
    // A "*" means that the read must fail but its message is not compared.
    if (c.out == "*") {
      EXPECT_NE(got, "ok") << to_hex(c.in);  // fails without reserving 2^62 bytes
    } else {
      EXPECT_EQ(got, c.out) << to_hex(c.in);
    }
  }
  // The payload is the text 1e3, so the exponent has to be applied to get 1000.
  auto ok = hex("02 03 31 65 33");
  platform::compact::Reader r(ok);
  EXPECT_EQ(read_compact_cell(r).value(), number("1000"));
  EXPECT_EQ(compact_read(hex("0A 03 31 20 32")),
            CompactError::custom("trailing characters at line 1 column 3").message());
  // The FF after the boolean belongs to whatever follows, so reading must stop at position 2 and
  // not complain about it.
  size_t pos = 0;
  EXPECT_EQ(compact_read(hex("03 01 FF"), &pos), "ok");
  EXPECT_EQ(pos, 2u);
}

// ---- round trips ----

CellValue random_cell(std::mt19937_64& rng) {
  // Gives 0 to n - 1. The slight bias of the remainder does not matter for test data.
  auto pick = [&](uint64_t n) { return rng() % n; };
  // Up to 11 printable ASCII characters. About one text in four also gets a two-byte UTF-8 letter,
  // a newline and a quote, which JSON has to escape.
  auto text = [&]() {
    std::string s;
    size_t n = pick(12);
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(0x20 + pick(95)));
    if (pick(4) == 0) s += "\xC3\xA9\n\"";
    return s;
  };
  // The id type appears in no argument and cannot be deduced, so callers name it through
  // operator()<...>(). Lists of 0 to 3 ids are made, empty ones included.
  auto ids = [&]<class Id>() {
    std::vector<Id> v;
    size_t n = pick(4);
    for (size_t i = 0; i < n; ++i)
      v.push_back(Id(Ulid((static_cast<Uint128>(rng()) << 64) | rng())));
    return v;
  };
  switch (pick(12)) {
    case 0:
      return CellValue::empty();
    case 1:
      return CellValue::text(text());
    case 2: {
      // Shifting by 32 leaves 32 high bits above the 64 low ones, so the digits fit in 96 bits,
      // and the scale is 0 to 28. The result is dereferenced unchecked, so widening either range
      // needs care.
      auto d = Decimal::from_parts((static_cast<Uint128>(rng() >> 32) << 64) | rng(), pick(2),
                                   static_cast<uint32_t>(pick(29)));
      return CellValue::number(*d);
    }
    case 3:
      return CellValue::boolean(pick(2));
    case 4:
      // Covers 4 * 10^15 microseconds, about 126 years, on either side of 1970, so the count
      // always lies within the legal range. The cast to signed comes before the subtraction so
      // that the result can be negative.
      return date_micros(static_cast<int64_t>(rng() % 8000000000000000) - 4000000000000000);
    case 5:
      return CellValue::select(SelectOptionId(Ulid(rng())));
    case 6:
      return CellValue::multi_select(ids.operator()<SelectOptionId>());
    case 7:
      return CellValue::reference(ids.operator()<EntryId>());
    case 8:
      return CellValue::attachment(ids.operator()<AttachmentId>());
    case 9:
      return CellValue::user(ids.operator()<UserId>());
    case 10:
      // The braces build an object: a random key holding an array of mixed values, and "k" holding
      // a nested object.
      return CellValue::json({{text(), {1, 2.5, nullptr, text()}}, {"k", {{"x", true}}}});
    default: {
      // The cases listed are the errors with fields. The other five numbers all give cycle, so the
      // remaining errors without fields are not drawn here; WrittenBytes covers them.
      switch (pick(9)) {
        case 2:
          return CellValue::error(FormulaError::ref(kAllRefKinds[pick(4)], text()));
        case 5:
          return CellValue::error(FormulaError::name(text()));
        case 7:
          return CellValue::error(FormulaError::other(text()));
        case 8:
          return CellValue::error(FormulaError::type(text(), text()));
        default:
          return CellValue::error(FormulaError::cycle());
      }
    }
  }
}

// Values built from text that is not UTF-8 (or JSON that has no text form) would be written
// but could never be read back; they are made storable when they are built.
TEST(CellCompact, IdCellsRecodeAsReadingAndWritingThemWould) {
  namespace compact = platform::compact;
  const std::string ulid = "01HV4Z2Q8S7T6R5P4N3M2K1J0H";
  std::string lower = ulid;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A cell of `kind` holding the texts (a list unless `single`).
  auto cell = [](CellKind kind, std::vector<std::string> texts, bool single = false) {
    // Writes the texts as given without parsing them, so that malformed ids can be put into a
    // cell.
    std::vector<uint8_t> out;
    compact::Writer w(out);
    w.put_variant(static_cast<uint32_t>(kind));
    if (!single) w.put_u64(texts.size());
    for (const auto& t : texts) w.put_str(t);
    return out;
  };
  // `handled` tells whether the kind is one that holds ids. It stays true for malformed ids: there
  // the recoder has to report the error itself.
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    bool handled;
  };
  // The last character goes but the length byte still counts it, so the text ends early.
  std::vector<uint8_t> truncated = cell(CellKind::Reference, {"ent_" + ulid});
  truncated.pop_back();
  // The extra byte follows a complete cell and must be neither consumed nor reported.
  std::vector<uint8_t> trailing = cell(CellKind::User, {"usr_" + ulid});
  trailing.push_back(7);
  // The malformed ids each break one rule. A first character past 7 would need more than 128 bits,
  // as 26 characters of five bits make 130. The letter U is not in the ULID alphabet; dropping the
  // first character before adding it keeps the length at 26.
  const Case cases[] = {
      {"select", cell(CellKind::Select, {"opt_" + ulid}, true), true},
      {"select lower case", cell(CellKind::Select, {"opt_" + lower}, true), true},
      {"multi-select", cell(CellKind::MultiSelect, {"opt_" + ulid, "opt_" + lower}), true},
      {"no references", cell(CellKind::Reference, {}), true},
      {"references", cell(CellKind::Reference, {"ent_" + ulid, "ent_" + lower, "ent_" + ulid}),
       true},
      {"attachment", cell(CellKind::Attachment, {"att_" + ulid}), true},
      {"user and a byte after it", trailing, true},
      {"wrong prefix", cell(CellKind::Reference, {"sel_" + ulid}), true},
      {"no separator", cell(CellKind::Reference, {"ent" + ulid}), true},
      {"first character past 7", cell(CellKind::Reference, {"ent_8" + ulid.substr(1)}), true},
      {"letter outside the alphabet", cell(CellKind::Select, {"opt_" + ulid.substr(1) + "U"}, true),
       true},
      {"short id", cell(CellKind::Reference, {"ent_" + ulid.substr(1)}), true},
      {"cut short", truncated, true},
      {"text", *write_compact_cell(CellValue::text("ent_" + ulid)), false},
      {"number", *write_compact_cell(number("1.5")), false},
      {"empty", *write_compact_cell(CellValue::empty()), false},
      {"kind out of range", {200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The general reader sets the standard: its result or its error is what the recoder has to
    // match.
    compact::Reader general(c.bytes);
    auto read = read_compact_cell(general);
    compact::Reader r(c.bytes);
    std::vector<uint8_t> out = {9};  // bytes already there stay
    compact::Writer w(out);
    auto recoded = recode_compact_id_cell(r, w);
    // Kind 200 makes the general read fail too, but it is no id kind, so the recoder must answer
    // false instead of an error. Hence the test of `handled` here.
    if (!read && c.handled) {
      ASSERT_FALSE(recoded);
      EXPECT_EQ(recoded.error().message(), read.error().message());
      continue;
    }
    ASSERT_TRUE(recoded) << recoded.error().message();
    EXPECT_EQ(*recoded, c.handled);
    if (!c.handled) {
      // When the recoder declines, neither reader nor writer may have moved, so a caller can still
      // take the general path from the same place.
      EXPECT_EQ(r.position(), 0u);
      EXPECT_EQ(out, std::vector<uint8_t>{9});
      continue;
    }
    ASSERT_TRUE(read);
    // Starts with the same byte 9, so the two outputs can be compared whole. Whatever reading and
    // writing makes of lower-case ids, the recoder must produce the same bytes.
    std::vector<uint8_t> want = {9};
    compact::Writer ww(want);
    ASSERT_TRUE(write_compact_cell_into(ww, *read));
    EXPECT_EQ(out, want);
    EXPECT_EQ(r.position(), general.position());
  }
}

TEST(CellRoundTrip, ValuesFromIllFormedTextStillReadBack) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would be
  // read as one escape.
  const std::string bad =
      "a\xFF"
      "b\xE2\x82";  // a lone FF, then an unfinished sequence
  // EF BF BD is U+FFFD. The unfinished pair E2 82 becomes one replacement character, not one for
  // each byte.
  const std::string fixed =
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD";
  nlohmann::json j = nlohmann::json::object();
  // The bad text is used both as key and as value, and NaN has no JSON form, so null is expected
  // in its place.
  j[bad] = nlohmann::json::array({bad, std::nan(""), 1.5});
  nlohmann::json j_fixed = nlohmann::json::object();
  j_fixed[fixed] = nlohmann::json::array({fixed, nullptr, 1.5});
  // One case builds the error from FormulaError::Type directly instead of calling type(), and must
  // come out repaired as well.
  struct Case {
    CellValue built;
    CellValue want;
  } cases[] = {
      {CellValue::text(bad), CellValue::text(fixed)},
      {CellValue::text("ok \xC3\xA9"), CellValue::text("ok \xC3\xA9")},
      {CellValue::error(FormulaError::ref(RefKind::Sheet, bad)),
       CellValue::error(FormulaError::ref(RefKind::Sheet, fixed))},
      {CellValue::error(FormulaError::name(bad)), CellValue::error(FormulaError::name(fixed))},
      {CellValue::error(FormulaError::other(bad)), CellValue::error(FormulaError::other(fixed))},
      {CellValue::error(FormulaError::Type{bad, bad}),
       CellValue::error(FormulaError::type(fixed, fixed))},
      {CellValue::json(j), CellValue::json(j_fixed)},
  };
  for (auto& c : cases) {
    // Compared before anything is written, which shows that the repair happens when the value is
    // built and not in a codec.
    EXPECT_EQ(c.built, c.want);
    std::vector<uint8_t> out;
    cbor::CborWriter w(out);
    cbor_write_cell_value(w, c.built);
    cbor::CborReader r(out);
    auto back = cbor_read_cell_value(r);
    ASSERT_TRUE(back) << to_hex(out) << " " << back.error().message();
    EXPECT_EQ(*back, c.want) << to_hex(out);
    auto bytes = write_compact_cell(c.built).value();
    platform::compact::Reader cr(bytes);
    auto cback = read_compact_cell(cr);
    ASSERT_TRUE(cback) << to_hex(bytes) << " " << cback.error().message();
    EXPECT_EQ(*cback, c.want);
  }
  // Looks at the stored string itself, without relying on how cells compare.
  EXPECT_EQ(*CellValue::text(bad).get_if<std::string>(), fixed);
}

TEST(CellRoundTrip, RandomValuesBothForms) {
  // The fixed seed gives the same 2000 values on every run, so a failure can be reproduced.
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 2000; ++i) {
    CellValue v = random_cell(rng);
    std::vector<uint8_t> out;
    cbor::CborWriter w(out);
    cbor_write_cell_value(w, v);
    // The writer's own output must pass the strict policy as well as the lenient one.
    for (auto policy : {cbor::ShapePolicy::kLenient, cbor::ShapePolicy::kStrict}) {
      cbor::CborReader r(out, policy);
      auto back = cbor_read_cell_value(r);
      ASSERT_TRUE(back) << to_hex(out) << " " << back.error().message();
      EXPECT_EQ(*back, v) << to_hex(out);
      EXPECT_EQ(r.offset(), out.size());
      // Numbers must also satisfy `identical`, on top of the equality above.
      if (auto* d = v.get_if<Decimal>()) {
        EXPECT_TRUE(back->get_if<Decimal>()->identical(*d));
      }
    }
    auto bytes = write_compact_cell(v).value();
    platform::compact::Reader cr(bytes);
    auto cback = read_compact_cell(cr);
    ASSERT_TRUE(cback) << to_hex(bytes) << " " << cback.error().message();
    EXPECT_EQ(*cback, v);
    // The compact reader must finish exactly at the end, as the offset check demands for CBOR.
    EXPECT_TRUE(cr.at_end());
  }
}

}  // namespace
}  // namespace quorvex::types
