// Texts of exchange-form read failures: value descriptions and lists of valid names.
#include "types/exchange_error.hpp"

#include <gtest/gtest.h>

namespace quorvex::types {
namespace {

using Json = nlohmann::json;

TEST(ExchangeErrorTest, DescribesEachJsonType) {
  struct Case {
    Json value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},
      {Json(int64_t{-5}), "integer `-5`"},
      {Json(uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
      // Floats: shortest text that reads back, positional, ".0" on whole numbers.
      {Json(1.0), "floating point `1.0`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(-0.0), "floating point `-0.0`"},
      {Json(1e20), "floating point `100000000000000000000.0`"},
      {Json(1e-7), "floating point `0.0000001`"},
      // Strings are quoted like a debug form, not like JSON.
      {Json("a\"b"), R"(string "a\"b")"},
      {Json("\x01\xc3\xa9"), R"(string "\u{1}é")"},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe_json_value(c.value), c.text);
  }
  EXPECT_EQ(ExchangeError::invalid_type(Json(2.0), "a string").message(),
            "invalid type: floating point `2.0`, expected a string");
}

TEST(ExchangeErrorTest, ListsValidNamesByCount) {
  struct Case {
    std::vector<std::string_view> names;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"a"}, "unknown variant `x`, expected `a`"},
      {{"a", "b"}, "unknown variant `x`, expected `a` or `b`"},
      {{"a", "b", "c"}, "unknown variant `x`, expected one of `a`, `b`, `c`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExchangeError::unknown_variant("x", c.names).message(), c.message);
  }
}

}  // namespace
}  // namespace quorvex::types
