// Structural JSON equality that keeps integers and floating-point numbers apart.
#include "types/json_equal.hpp"

#include <cstdint>

namespace quorvex::types {
namespace {

using Json = nlohmann::json;

bool is_integer(const Json& j) { return j.is_number_integer(); }  // signed or unsigned

// Precondition: both values are integers. The library tags non-negative parsed integers as
// unsigned and others as signed, so values are compared in a type that holds both operands
// exactly.
bool integers_equal(const Json& a, const Json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.get<uint64_t>() == b.get<uint64_t>();
  }
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
    return a.get<int64_t>() == b.get<int64_t>();
  }
  // Mixed tags: signed 5 equals unsigned 5. For signed -1 against 18446744073709551615 the sign
  // test answers false; the cast alone would wrap -1 to that same number.
  const Json& u = a.is_number_unsigned() ? a : b;
  const Json& s = a.is_number_unsigned() ? b : a;
  int64_t sv = s.get<int64_t>();
  return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
}

}  // namespace

bool json_structurally_equal(const Json& a, const Json& b) {
  // Integers must be settled before the type comparison, which would tell a signed 5 from an
  // unsigned 5. One integer against anything else, such as 1 against 1.0, ends here as false.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::number_float:
      // IEEE comparison: 0.0 equals -0.0, and NaN differs even from itself.
      return a.get<double>() == b.get<double>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_structurally_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Looking up in one direction is enough: names within an object are unique and the sizes
      // already match.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_structurally_equal(it.value(), *other)) return false;
      }
      return true;
    }
    case Json::value_t::binary:
      return a.get_binary() == b.get_binary();
    default:
      break;
  }
  return false;  // discarded values equal nothing
}

}  // namespace quorvex::types
