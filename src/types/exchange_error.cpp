// Message texts of exchange-form read failures.
#include "types/exchange_error.hpp"

#include <fmt/format.h>

#include "platform/cbor/describe.hpp"
#include "platform/cbor/error.hpp"

namespace quorvex::types {

// Builds the display texts of exchange-form failures. Each factory formats one message and wraps
// it in an ExchangeError without causes; invalid_type takes its wording for the offending value
// from describe_json_value. Booleans, numbers and strings are shown with their value, while
// arrays, objects and binary data are named by shape alone, so nested content never reaches the
// message.
std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      // The JSON parser stores non-negative integers as unsigned, and the upper half of that
      // range, such as 18446744073709551615, would not fit the signed read above.
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", platform::cbor::float_text(value.get<double>()));
    case nlohmann::json::value_t::string:
      return "string " + platform::cbor::debug_quote(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  // Reached only for a discarded value, which the parser returns for malformed text when its
  // exceptions are turned off.
  return "discarded value";
}

ExchangeError ExchangeError::invalid_type(const nlohmann::json& found, std::string_view expected) {
  return ExchangeError(
      fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

ExchangeError ExchangeError::unknown_variant(std::string_view found,
                                             const std::vector<std::string_view>& expected) {
  // One name alone, two joined by "or", three or more as a list after "one of".
  std::string names;
  if (expected.size() == 1) {
    names = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    names = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    names = "one of ";
    // The comma goes before each name but the first, so a, b and c give "one of `a`, `b`, `c`".
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) names += ", ";
      names += fmt::format("`{}`", expected[i]);
    }
  }
  return ExchangeError(fmt::format("unknown variant `{}`, expected {}", found, names));
}

ExchangeError ExchangeError::missing_field(std::string_view field) {
  return ExchangeError(fmt::format("missing field `{}`", field));
}

}  // namespace quorvex::types
