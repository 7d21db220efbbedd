// Formula error equality, display codes and exchange form; RefKind names.
#include "types/formula_error.hpp"

#include <gtest/gtest.h>

namespace quorvex::types {
namespace {

using Json = nlohmann::json;

// The table is laid out in position order, so a row's place is itself the expected value.
// Inserting or sorting rows changes what is checked, not just how it reads.
TEST(FormulaErrorTest, VariantPositionsAreFixed) {
  // The compact record form stores these positions; they must never move.
  const std::vector<std::pair<FormulaError, std::string_view>> cases = {
      {FormulaError::value(), "value"},
      {FormulaError::num(), "num"},
      {FormulaError::ref(RefKind::Sheet, "s"), "ref"},
      {FormulaError::cycle(), "cycle"},
      {FormulaError::calc(), "calc"},
      {FormulaError::name("F"), "name"},
      {FormulaError::na(), "na"},
      {FormulaError::other("x"), "other"},
      {FormulaError::type("a", "b"), "type"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The row index must equal the numeric value of kind(): cycle sits in the fourth row, so its
    // kind has to be 3.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
    EXPECT_EQ(cases[i].first.variant_name(), cases[i].second);
  }
}

// Equality needs the same kind and the same payload, field by field. Two kinds with empty payloads
// still differ, text is compared case-sensitively, and swapping the two strings of a type error
// makes it unequal.
TEST(FormulaErrorTest, Equality) {
  struct Case {
    FormulaError a;
    FormulaError b;
    bool equal;
  };
  std::vector<Case> cases = {
      {FormulaError::value(), FormulaError::value(), true},
      {FormulaError::value(), FormulaError::type("", ""), false},
      {FormulaError::ref(RefKind::Header, "x"), FormulaError::ref(RefKind::Header, "x"), true},
      {FormulaError::ref(RefKind::Header, "x"), FormulaError::ref(RefKind::Sheet, "x"), false},
      {FormulaError::ref(RefKind::Header, "x"), FormulaError::ref(RefKind::Header, "X"), false},
      {FormulaError::type("number", "text"), FormulaError::type("text", "number"), false},
      {FormulaError::name(""), FormulaError::other(""), false},
      {FormulaError::other("d"), FormulaError::other("d"), true},
  };
  for (const auto& c : cases) {
    // The rows carry no label, so both operands are printed in exchange form to identify the one
    // that failed.
    EXPECT_EQ(c.a == c.b, c.equal) << formula_error_to_json(c.a) << formula_error_to_json(c.b);
  }
}

// A code depends on the kind alone: type("a", "b") shows neither of its strings.
TEST(FormulaErrorTest, DisplayCodes) {
  EXPECT_EQ(FormulaError::value().code(), "#VALUE");
  EXPECT_EQ(FormulaError::cycle().code(), "#CYCLE");
  EXPECT_EQ(FormulaError::type("a", "b").code(), "#TYPE");
  EXPECT_EQ(FormulaError::na().to_string(), "#N/A");
}

// Kinds without a payload are written as a bare string; the others become an object with one key,
// the variant name, holding the named fields. Each row's text serves as both expected output and
// reader input.
TEST(FormulaErrorTest, ExchangeFormRoundTrips) {
  std::vector<std::pair<FormulaError, std::string>> cases = {
      {FormulaError::value(), R"("value")"},
      {FormulaError::num(), R"("num")"},
      {FormulaError::cycle(), R"("cycle")"},
      {FormulaError::calc(), R"("calc")"},
      {FormulaError::na(), R"("na")"},
      {FormulaError::ref(RefKind::Index, "3"), R"({"ref":{"kind":"index","name":"3"}})"},
      {FormulaError::ref(RefKind::Header, ""), R"({"ref":{"kind":"header","name":""}})"},
      {FormulaError::name("VLOOKUP2"), R"({"name":{"function":"VLOOKUP2"}})"},
      {FormulaError::other("boom"), R"({"other":{"detail":"boom"}})"},
      {FormulaError::type("computed", "select"),
       R"({"type":{"expected":"computed","got":"select"}})"},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(formula_error_to_json(error).dump(), text);
    // The implicit conversion to Json must yield the same text as calling formula_error_to_json
    // directly.
    Json j = error;
    EXPECT_EQ(j.dump(), text);
    auto back = formula_error_from_json(Json::parse(text));
    // Stops the test before *back is read from a failed result.
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, error);
  }
  // Readers accept any member order and ignore members they do not know.
  auto reordered = formula_error_from_json(
      Json::parse(R"({"type":{"got":"text","extra":1,"expected":"number"}})"));
  ASSERT_TRUE(reordered.has_value());
  // Fields are matched by name: "number" comes last in the text yet must land in the first
  // argument, and equality would catch a swap.
  EXPECT_EQ(*reordered, FormulaError::type("number", "text"));
}

TEST(FormulaErrorTest, ReadFailures) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Rows cover an unknown tag, a payload of the wrong shape, and missing or mistyped fields. The
  // two-key object has empty bodies that also lack their fields, yet the key count is what gets
  // reported.
  std::vector<Case> cases = {
      {R"("VALUE")",
       "unknown variant `VALUE`, expected one of `value`, `num`, `ref`, `cycle`, `calc`, `name`, "
       "`na`, `other`, `type`"},
      {R"("ref")", "invalid type: unit variant, expected struct variant"},
      {R"({"value":null})", "invalid type: map, expected unit variant FormulaError::value"},
      {R"({"ref":{"kind":"header"}})", "missing field `name`"},
      {R"({"ref":{"name":"x"}})", "missing field `kind`"},
      {R"({"ref":{"kind":"column","name":"x"}})",
       "unknown variant `column`, expected one of `header`, `sheet`, `entry`, `index`"},
      {R"({"ref":{"kind":0,"name":"x"}})", "invalid type: integer `0`, expected enum RefKind"},
      {R"({"ref":{"kind":"index","name":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"type":{"expected":"number"}})", "missing field `got`"},
      {R"({"name":"F"})", "invalid type: string \"F\", expected struct variant FormulaError::name"},
      {R"({"other":{"detail":null}})", "invalid type: null, expected a string"},
      {R"({"type":{},"name":{}})", "invalid length 2, expected map with a single key"},
      {"[]", "invalid type: sequence, expected enum FormulaError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = formula_error_from_json(Json::parse(c.json));
    // error() is only meaningful on a failure, so an input that reads successfully ends the whole
    // test here and later rows do not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(RefKindTest, NamesInOrder) {
  std::vector<std::string_view> names;
  for (RefKind k : kAllRefKinds) {
    names.push_back(ref_kind_name(k));
    // The parse result is compared as an optional, so a name that fails to parse fails the check
    // without being dereferenced.
    EXPECT_EQ(parse_ref_kind(ref_kind_name(k)), k);
    EXPECT_EQ(ref_kind_from_json(ref_kind_to_json(k)), k);
  }
  // Comparing the collected list catches a kind that is missing, added or moved in kAllRefKinds,
  // which the round trips above would not notice.
  EXPECT_EQ(names, (std::vector<std::string_view>{"header", "sheet", "entry", "index"}));
  // Name matching is case-sensitive, and an unmatched name gives an empty result.
  EXPECT_EQ(parse_ref_kind("Header"), std::nullopt);
}

}  // namespace
}  // namespace quorvex::types
