// The JSON writers (compact and pretty) and structural equality of JSON values.
#include <charconv>
#include <cmath>

#include "platform/json.hpp"
#include "platform/json_escape.hpp"

namespace quorvex::platform {

namespace detail {

// The shortest digits that read back to `v`, laid out as decimal text with ".0" on whole numbers
// up to 16 digits and an exponent ("1e16", "1.5e-7") outside that window.
void append_json_double(double v, std::string& out) {
  // JSON has no text for NaN or infinity, so both become null and the parsing below only meets
  // finite digits.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // With no precision given, to_chars writes the fewest digits that read back to the same double,
  // and the scientific form always has the 'e' that the split below relies on: 1500 gives
  // "1.5e+03".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddde+XX"
  // The sign goes out first, so the branches below lay out bare digits; negative zero keeps its
  // sign and becomes "-0.0".
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus but not a plus: with the plus left in, exp10 would stay 0.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  const int k = kk - length;
  // A whole number, filled with k zeros up to the point. For 1500 the digits are "15", exp10 is 3,
  // kk 4 and k 2, giving "1500.0"; zero has the digit "0" and kk 1, giving "0.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // k is negative here, so the point falls inside the digits: 12.34 has "1234" and kk 2, and two
    // digits go before it.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // For 0.00015 the digits are "15" and kk is -3, so three zeros follow the point. The lowest kk
    // let in, -4, still writes 1e-5 as "0.00001".
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // A single digit gets no point: 1e16 has kk 17 and becomes "1e16". The exponent printed, kk -
    // 1, is exp10 again, without a plus sign.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace detail

namespace {

void write_string(std::string_view s, std::string& out) {
  out += '"';
  json_detail::escape_json_text(s, [&](std::string_view piece) { out.append(piece); });
  out += '"';
}

template <class Int>
void append_integer(Int value, std::string& out) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so the buffer suffices and
  // the error code needs no check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_newline(std::size_t indent, std::string& out) {
  out += '\n';
  out.append(indent * 2, ' ');
}

// `pretty`: one element or member per line, `indent` levels of two blanks. Members are written in
// the order the object type keeps them: by name for Json, as inserted for OrderedJson.
template <class J>
void write_value(const J& v, bool pretty, std::size_t indent, std::string& out) {
  switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
      out += "null";
      return;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case J::value_t::number_integer:
      append_integer(v.template get<int64_t>(), out);
      return;
    case J::value_t::number_unsigned:
      append_integer(v.template get<uint64_t>(), out);
      return;
    case J::value_t::number_float:
      detail::append_json_double(v.template get<double>(), out);
      return;
    case J::value_t::string:
      write_string(v.template get_ref<const std::string&>(), out);
      return;
    case J::value_t::binary: {
      const auto& bytes = v.get_binary();
      // These bytes are the text of a number and go out verbatim, unquoted and unchecked, so
      // whoever builds such a value must store a valid JSON number in it.
      if (bytes.has_subtype() && bytes.subtype() == kJsonNumberTextSubtype) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      // Never produced by the reader; written as its bytes so no value is unwritable.
      out += '[';
      bool first = true;
      for (uint8_t b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      return;
    }
    case J::value_t::array: {
      const auto& elements = v.template get_ref<const typename J::array_t&>();
      out += '[';
      // Returning before any newline keeps an empty array as [] in the pretty form too.
      if (elements.empty()) {
        out += ']';
        return;
      }
      bool first = true;
      for (const auto& e : elements) {
        if (!first) out += ',';
        first = false;
        if (pretty) write_newline(indent + 1, out);
        write_value(e, pretty, indent + 1, out);
      }
      // The closing bracket sits at the container's own indent, one level less than its elements.
      if (pretty) write_newline(indent, out);
      out += ']';
      return;
    }
    case J::value_t::object: {
      const auto& members = v.template get_ref<const typename J::object_t&>();
      out += '{';
      if (members.empty()) {
        out += '}';
        return;
      }
      bool first = true;
      for (const auto& [name, value] : members) {
        if (!first) out += ',';
        first = false;
        if (pretty) write_newline(indent + 1, out);
        write_string(name, out);
        out += pretty ? ": " : ":";
        write_value(value, pretty, indent + 1, out);
      }
      if (pretty) write_newline(indent, out);
      out += '}';
      return;
    }
  }
}

bool is_integer(const Json& v) {
  return v.type() == Json::value_t::number_integer || v.type() == Json::value_t::number_unsigned;
}

}  // namespace

// Appends to whatever `out` already holds; it is not cleared first.
void write_json_compact(const Json& value, std::string& out) { write_value(value, false, 0, out); }

std::string write_json_compact(const Json& value) {
  std::string out;
  out.reserve(128);
  write_value(value, false, 0, out);
  return out;
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_value(value, true, 0, out);
  return out;
}

std::string write_json_compact(const OrderedJson& value) {
  std::string out;
  write_value(value, false, 0, out);
  return out;
}

std::string write_json_pretty(const OrderedJson& value) {
  std::string out;
  write_value(value, true, 0, out);
  return out;
}

// Integers compare by value whether stored signed or unsigned; otherwise the types must match, so
// 1 and 1.0 differ. Arrays and objects recurse through this function so that the same rule holds
// at every depth.
bool json_equal(const Json& a, const Json& b) {
  if (is_integer(a) && is_integer(b)) {
    // Negatives are settled before the unsigned comparison, where -1 would wrap round and equal
    // 18446744073709551615.
    const bool a_neg = a.type() == Json::value_t::number_integer && a.get<int64_t>() < 0;
    const bool b_neg = b.type() == Json::value_t::number_integer && b.get<int64_t>() < 0;
    if (a_neg || b_neg) return a_neg && b_neg && a.get<int64_t>() == b.get<int64_t>();
    return a.get<uint64_t>() == b.get<uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      // Walking both in step works because Json keeps members sorted by name, and the size check
      // above keeps `yi` from running past its end.
      for (auto xi = x.begin(), yi = y.begin(); xi != x.end(); ++xi, ++yi) {
        if (xi->first != yi->first || !json_equal(xi->second, yi->second)) return false;
      }
      return true;
    }
    case Json::value_t::number_float:
      // Plain floating-point equality: 0.0 equals -0.0, and NaN does not equal itself.
      return a.get<double>() == b.get<double>();
    default:
      return a == b;
  }
}

}  // namespace quorvex::platform
