// Cell value equality and the exchange form, including read failures.
#include "types/value.hpp"

#include <gtest/gtest.h>

namespace quorvex::types {
namespace {

using Json = nlohmann::json;

// Only for texts known to be valid numbers, since the result is unwrapped without a check.
Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// Builds an id of any type from a small number. Equal numbers give equal ids, so the tests can
// write out the expected text.
template <class Id>
Id make_id(uint64_t n) {
  return Id(Ulid(n));
}

DateTime at_nanos(int64_t nanos) {
  // Floor division keeps the nanosecond part between 0 and 999,999,999 for times before 1970. For
  // -500 it gives second -1 and 999,999,500 ns; ordinary division would give second 0 and -500,
  // which cannot be held in an unsigned fraction.
  return DateTime::from_unix(platform::floor_div(nanos, 1'000'000'000),
                             static_cast<uint32_t>(platform::floor_mod(nanos, 1'000'000'000)))
      .value();
}

}  // namespace

// Shows failing values in their exchange form.
void PrintTo(const CellValue& v, std::ostream* os) {
  // GoogleTest finds PrintTo through the namespace of CellValue, so this function stands between
  // the two unnamed namespaces and not inside one. A value that cannot be written is shown with
  // its error message, so printing a failure does not itself fail.
  auto j = cell_value_to_json(v);
  *os << (j ? j->dump() : "<unwritable: " + j.error().message() + ">");
}

namespace {

// Unwraps the result, so it is only for values that can be written. The failure cases at the end
// call cell_value_to_json or write_json_payload directly.
std::string dump(const CellValue& v) { return cell_value_to_json(v).value().dump(); }

TEST(CellKindTest, NamesAndPositions) {
  // The order of this table is part of the test: each row's index must equal the numeric value of
  // its kind. A new kind belongs at the same place here as in the enum.
  const std::vector<std::pair<CellValue, std::string>> cases = {
      {CellValue::empty(), "empty"},
      {CellValue::text("x"), "text"},
      {CellValue::number(dec("1")), "number"},
      {CellValue::boolean(true), "bool"},
      {CellValue::date(at_nanos(0)), "date"},
      {CellValue::select(make_id<SelectOptionId>(1)), "select"},
      {CellValue::multi_select({}), "multi_select"},
      {CellValue::reference({}), "reference"},
      {CellValue::attachment({}), "attachment"},
      {CellValue::user({}), "user"},
      {CellValue::json(Json(nullptr)), "json"},
      {CellValue::error(FormulaError::cycle()), "error"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [value, name] = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(value.kind()), i);
    EXPECT_EQ(cell_kind_name(value.kind()), name);
    EXPECT_EQ(parse_cell_kind(name), value.kind());
  }
  // Kind names are matched exactly, so neither a capital letter nor camel case is accepted.
  EXPECT_EQ(parse_cell_kind("Text"), std::nullopt);
  EXPECT_EQ(parse_cell_kind("multiSelect"), std::nullopt);
  // A bool payload stays a bool, a text payload stays a text.
  EXPECT_EQ(CellValue::text("true").kind(), CellKind::Text);
  EXPECT_EQ(CellValue::boolean(false).kind(), CellKind::Bool);
}

// The name only labels the row in failure output; equal is the result expected in both directions.
struct EqualityCase {
  std::string name;
  CellValue a;
  CellValue b;
  bool equal;
};

TEST(CellValueTest, Equality) {
  auto o1 = make_id<SelectOptionId>(1);
  auto o2 = make_id<SelectOptionId>(2);
  auto e1 = make_id<EntryId>(1);
  auto e2 = make_id<EntryId>(2);
  // Numbers compare by value, so scale and the sign of zero do not matter. Lists compare by kind,
  // order and repeats. JSON is stricter than the library's own comparison, in which 1 equals 1.0.
  // Signed and unsigned integers match when their values do, but -1 must not match UINT64_MAX,
  // which is what a plain cast of -1 to unsigned would give.
  std::vector<EqualityCase> cases = {
      {"empty", CellValue::empty(), CellValue(), true},
      {"text bytes", CellValue::text("a"), CellValue::text("a"), true},
      {"text case", CellValue::text("a"), CellValue::text("A"), false},
      {"scale 1 vs 2", CellValue::number(dec("1.0")), CellValue::number(dec("1.00")), true},
      {"zero scales", CellValue::number(dec("0.00")), CellValue::number(dec("0")), true},
      {"zero signs", CellValue::number(dec("-0.00")), CellValue::number(dec("0")), true},
      {"numbers differ", CellValue::number(dec("1.5")), CellValue::number(dec("1.50001")), false},
      {"sign", CellValue::number(dec("-1")), CellValue::number(dec("1")), false},
      {"bool", CellValue::boolean(true), CellValue::boolean(false), false},
      {"date ns", CellValue::date(at_nanos(1)), CellValue::date(at_nanos(2)), false},
      {"date same", CellValue::date(at_nanos(7)), CellValue::date(at_nanos(7)), true},
      {"select", CellValue::select(o1), CellValue::select(o2), false},
      {"empty list vs empty", CellValue::multi_select({}), CellValue::empty(), false},
      {"empty lists of different kinds", CellValue::multi_select({}), CellValue::user({}), false},
      {"select vs one-item list", CellValue::select(o1), CellValue::multi_select({o1}), false},
      {"reference order", CellValue::reference({e1, e2}), CellValue::reference({e2, e1}), false},
      {"reference repeats", CellValue::reference({e1, e1}), CellValue::reference({e1}), false},
      {"reference same", CellValue::reference({e1, e2}), CellValue::reference({e1, e2}), true},
      {"json 1 vs 1.0", CellValue::json(Json(1)), CellValue::json(Json(1.0)), false},
      {"json signed vs unsigned", CellValue::json(Json(int64_t{1})),
       CellValue::json(Json(uint64_t{1})), true},
      {"json -1 vs max unsigned", CellValue::json(Json(int64_t{-1})),
       CellValue::json(Json(UINT64_MAX)), false},
      {"json member order", CellValue::json(Json::parse(R"({"a":1,"b":2})")),
       CellValue::json(Json::parse(R"({"b":2,"a":1})")), true},
      {"json nested int/float", CellValue::json(Json::parse(R"({"a":[1,{"x":2}]})")),
       CellValue::json(Json::parse(R"({"a":[1,{"x":2.0}]})")), false},
      {"json array order", CellValue::json(Json::parse("[1,2]")),
       CellValue::json(Json::parse("[2,1]")), false},
      {"json extra member", CellValue::json(Json::parse(R"({"a":1})")),
       CellValue::json(Json::parse(R"({"a":1,"b":null})")), false},
      {"json null vs text", CellValue::json(Json(nullptr)), CellValue::text(""), false},
      {"json string vs text", CellValue::json(Json("a")), CellValue::text("a"), false},
      {"error fields", CellValue::error(FormulaError::name("F")),
       CellValue::error(FormulaError::name("F")), true},
      {"error kinds", CellValue::error(FormulaError::value()),
       CellValue::error(FormulaError::num()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Checks the swapped order too, since a comparison that treats its sides differently, such as
    // signed against unsigned, could give two answers.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(CellValueTest, WritesExchangeForm) {
  auto o1 = SelectOptionId(Ulid(1));
  std::string opt1 = "\"opt_00000000000000000000000001\"";
  // The empty value is a bare string; the other kinds are objects with one key. A number is
  // written as a string that keeps its scale, so 1.0 and 1.00 differ here although they compare
  // equal. A date counts whole microseconds, so -1,000 ns is -1. A JSON payload is text inside the
  // JSON, with its members in key order.
  std::vector<std::pair<CellValue, std::string>> cases = {
      {CellValue::empty(), R"("empty")"},
      {CellValue::text("h\u00e9\"llo"), R"({"text":"hé\"llo"})"},
      {CellValue::number(dec("1.0")), R"({"number":"1.0"})"},
      {CellValue::number(dec("1.00")), R"({"number":"1.00"})"},
      {CellValue::number(dec("-0.00")), R"({"number":"-0.00"})"},
      {CellValue::number(dec("1.5e3")), R"({"number":"1500"})"},
      {CellValue::boolean(false), R"({"bool":false})"},
      {CellValue::date(at_nanos(0)), R"({"date":0})"},
      {CellValue::date(at_nanos(-1'000)), R"({"date":-1})"},
      {CellValue::select(o1), R"({"select":)" + opt1 + "}"},
      {CellValue::multi_select({}), R"({"multi_select":[]})"},
      {CellValue::multi_select({o1, o1}), R"({"multi_select":[)" + opt1 + "," + opt1 + "]}"},
      {CellValue::reference({EntryId(Ulid(2))}),
       R"({"reference":["ent_00000000000000000000000002"]})"},
      {CellValue::attachment({AttachmentId(Ulid(3))}),
       R"({"attachment":["att_00000000000000000000000003"]})"},
      {CellValue::user({UserId(Ulid(4))}), R"({"user":["usr_00000000000000000000000004"]})"},
      {CellValue::json(Json::parse(R"( { "b" : 1 , "a" : [1.0, "x"] } )")),
       R"({"json":"{\"a\":[1.0,\"x\"],\"b\":1}"})"},
      {CellValue::json(Json(nullptr)), R"({"json":"null"})"},
      {CellValue::error(FormulaError::type("single_select", "text")),
       R"({"error":{"type":{"expected":"single_select","got":"text"}}})"},
      {CellValue::error(FormulaError::na()), R"({"error":"na"})"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dump(value), text);
    auto back = cell_value_from_json(Json::parse(text));
    // The message after << is built only when the check fails, so error() is not read on a
    // successful result.
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, value);
    // Equality alone would accept 1.0 in place of 1.00, or 0 in place of -0.00. Writing the value
    // again shows that scale and sign survived the read.
    EXPECT_EQ(dump(*back), text);
  }
}

TEST(CellValueTest, DatesRoundTowardThePast) {
  // 1969-12-31T23:59:59.9999995Z is the date -1; below a microsecond is dropped.
  EXPECT_EQ(dump(CellValue::date(at_nanos(-500))), R"({"date":-1})");
  // -1,001 ns is just over one microsecond before 1970. Rounding down gives -2, while cutting
  // toward zero would give -1.
  EXPECT_EQ(dump(CellValue::date(at_nanos(-1'001))), R"({"date":-2})");
  // For times after 1970 the same rule simply drops the rest: 1,999 ns becomes 1.
  EXPECT_EQ(dump(CellValue::date(at_nanos(1'999))), R"({"date":1})");
  auto back = cell_value_from_json(Json{{"date", -1}});
  ASSERT_TRUE(back.has_value());
  // The read value is exactly -1,000 ns. The -500 ns date above is also written as -1, so it would
  // come back as this value: digits below a microsecond are lost for good.
  EXPECT_EQ(*back, CellValue::date(at_nanos(-1'000)));
  // The ends of the stored range (-262143-01-01T00:00:00Z, 262142-12-31T23:59:59.999999Z) read
  // and write back unchanged.
  for (int64_t micros : {int64_t{-8'334'601'228'800'000'000}, int64_t{8'210'266'876'799'999'999}}) {
    // These dates are built by reading them, because at_nanos cannot express them: about 8.3 *
    // 10^18 microseconds is 1,000 times as many nanoseconds, far beyond int64_t.
    auto edge = cell_value_from_json(Json{{"date", micros}});
    ASSERT_TRUE(edge.has_value()) << micros;
    EXPECT_EQ(dump(*edge), R"({"date":)" + std::to_string(micros) + "}");
  }
}

TEST(CellValueTest, JsonPayloadIsNormalisedOnRoundTrip) {
  // The payload is parsed on reading and written afresh, so spacing, line breaks and member order
  // are not kept. Callers cannot expect the written text to match the input byte for byte.
  auto read = cell_value_from_json(Json{{"json", "{ \"b\" : 2,\n  \"a\" : 1 }"}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(dump(*read), R"({"json":"{\"a\":1,\"b\":2}"})");
}

TEST(CellValueTest, ReadsNumbersInEitherNotation) {
  struct Case {
    std::string text;
    std::string written;
  };
  // An exponent is worked into the digits, so 1E-2 comes back as 0.01 and 1.5e3 as 1500. The
  // trailing zero of 12.50 and the sign of -0 are kept.
  for (const auto& [text, written] :
       std::vector<Case>{{"12.50", "12.50"}, {"-0", "-0"}, {"1.5e3", "1500"}, {"1E-2", "0.01"}}) {
    SCOPED_TRACE(text);
    auto v = cell_value_from_json(Json{{"number", text}});
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(dump(*v), R"({"number":")" + written + R"("})");
  }
}

TEST(CellValueTest, ReadFailuresNameTheirCause) {
  // These names stand in the same order as the rows of the kind table above, so a new kind changes
  // this text as well.
  const std::string kAllKinds =
      "`empty`, `text`, `number`, `bool`, `date`, `select`, `multi_select`, `reference`, "
      "`attachment`, `user`, `json`, `error`";
  struct Case {
    std::string json;
    std::string message;
  };
  // The rows go from the outer shape to the payload: an unknown name, a known name in the wrong
  // form, a value that is neither string nor object, and an object without exactly one key. Dates
  // fail in two ways: 18446744073709551615 does not fit a signed 64-bit integer, while
  // 9223372036854775807 fits but lies beyond the last legal year. One bad item fails a whole list,
  // with that item's own message.
  std::vector<Case> cases = {
      {R"("nothing")", "unknown variant `nothing`, expected one of " + kAllKinds},
      {R"({"Text":"x"})", "unknown variant `Text`, expected one of " + kAllKinds},
      {R"("text")", "invalid type: unit variant, expected newtype variant"},
      {R"({"empty":null})", "invalid type: map, expected unit variant CellValue::empty"},
      {"5", "invalid type: integer `5`, expected enum CellValue"},
      {"null", "invalid type: null, expected enum CellValue"},
      {"{}", "invalid length 0, expected map with a single key"},
      {R"({"text":"a","bool":true})", "invalid length 2, expected map with a single key"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"number":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"number":"abc"})", "invalid number `abc`"},
      {R"({"number":"1.5e"})", "invalid number `1.5e`"},
      {R"({"bool":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"date":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"date":"0"})", "invalid type: string \"0\", expected i64"},
      {R"({"date":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"date":9223372036854775807})", "value is not a legal timestamp: 9223372036854775807"},
      {R"({"date":-9223372036854775808})", "value is not a legal timestamp: -9223372036854775808"},
      // One microsecond outside either end of the years -262143 to 262142.
      {R"({"date":8210266876800000000})", "value is not a legal timestamp: 8210266876800000000"},
      {R"({"date":-8334601228800000001})", "value is not a legal timestamp: -8334601228800000001"},
      {R"({"date":-8334601315200000000})", "value is not a legal timestamp: -8334601315200000000"},
      {R"({"select":"ent_00000000000000000000000001"})", "expected prefix `opt_`, got `ent`"},
      {R"({"select":["opt_00000000000000000000000001"]})",
       "invalid type: sequence, expected a string"},
      {R"({"reference":"ent_00000000000000000000000001"})",
       "invalid type: string \"ent_00000000000000000000000001\", expected a sequence"},
      {R"({"reference":["ent_00000000000000000000000001","ent_x"]})",
       "invalid ulid: invalid length"},
      {R"({"user":[5]})", "invalid type: integer `5`, expected a string"},
      {R"({"json":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"error":"boom"})",
       "unknown variant `boom`, expected one of `value`, `num`, `ref`, `cycle`, `calc`, `name`, "
       "`na`, `other`, `type`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = cell_value_from_json(Json::parse(c.json));
    // Stops before error() is read if a bad input was accepted; the trace above then shows which
    // one.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(CellValueTest, InvalidPayloadsKeepTheirCauses) {
  // The prefix is right and the ULID part is empty, so the decoder's error has to travel through
  // the id parser and the cell reader and still be listed as a cause.
  auto bad_id = cell_value_from_json(Json{{"select", "opt_"}});
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().causes(), std::vector<std::string>{"invalid length"});

  // The text ends after five characters, just where the member's value should begin, which gives
  // column 5.
  auto bad_json = cell_value_from_json(Json{{"json", "{\"a\":"}});
  ASSERT_FALSE(bad_json);
  EXPECT_EQ(bad_json.error().message(),
            "invalid json payload: EOF while parsing a value at line 1 column 5");

  // Reading gives up at the 128th open bracket, so the error names column 128 although 100,000
  // brackets follow one another.
  auto deep = cell_value_from_json(Json{{"json", std::string(100000, '[')}});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(),
            "invalid json payload: recursion limit exceeded at line 1 column 128");
  // 127 levels is the deepest nesting accepted, one less than the failing depth above.
  auto ok_depth =
      cell_value_from_json(Json{{"json", std::string(127, '[') + std::string(127, ']')}});
  EXPECT_TRUE(ok_depth.has_value());
  // Brackets inside strings do not count as nesting.
  auto in_string = cell_value_from_json(Json{{"json", "\"" + std::string(500, '[') + "\\\"\""}});
  EXPECT_TRUE(in_string.has_value());
}

TEST(CellValueTest, JsonPayloadWithInvalidUtf8FailsTheWrite) {
  // Calls the payload writer directly, because a cell would already have replaced the lone 0xFF
  // byte, which is not valid UTF-8.
  auto r = write_json_payload(Json("\xFF"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json payload holds invalid UTF-8");
  // A discarded value is the library's marker for a parse that produced nothing. It has no JSON
  // text, so the writer returns an error for it.
  EXPECT_FALSE(write_json_payload(Json(Json::value_t::discarded)).has_value());
  // A json cell cannot hold such a payload: it is made storable when the cell is built.
  EXPECT_EQ(cell_value_to_json(CellValue::json(Json("\xFF"))).value(),
            (Json{{"json", "\"\xEF\xBF\xBD\""}}));
  // Building the cell turns a discarded value into null, so it is written as the text null and no
  // error arises.
  EXPECT_EQ(cell_value_to_json(CellValue::json(Json(Json::value_t::discarded))).value(),
            (Json{{"json", "null"}}));
  // Nor can a text cell: ill-formed bytes become U+FFFD when it is built.
  EXPECT_EQ(cell_value_to_json(CellValue::text("a\xC3")).value(),
            (Json{{"text", "a\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace quorvex::types
