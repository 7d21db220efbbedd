// Item descriptions and number texts for reader messages.
#include "platform/cbor/describe.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace quorvex::platform::cbor {

namespace {

// Decimal digits of `v` written backwards from `end`; returns the first character.
char* write_digits(UInt128 v, char* end) {
  char* p = end;
  // Digits come out lowest first, so the text grows leftwards: 120 stores '0', '2', '1'. Testing
  // after the body makes zero print as "0" instead of an empty text.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return p;
}

}  // namespace

std::string uint128_text(UInt128 v) {
  // The largest 128-bit magnitude has 39 digits, so 48 characters leave room for a sign as well.
  char buf[48];
  char* p = write_digits(v, buf + sizeof buf);
  return std::string(p, buf + sizeof buf);
}

std::string int128_text(Int128 v) {
  char buf[48];
  const bool negative = v < 0;
  // The magnitude is formed in unsigned arithmetic, which wraps: -5 converts to 2^128 - 5, and
  // zero minus that is 5. Negating as signed would overflow for -2^127, whose magnitude has no
  // Int128 value.
  char* p = write_digits(negative ? UInt128{0} - static_cast<UInt128>(v) : static_cast<UInt128>(v),
                         buf + sizeof buf);
  if (negative) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

std::string float_text(double x) {
  // NaN and the infinities leave first, because the ".0" rule below would otherwise turn them into
  // texts such as "inf.0".
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Fixed notation without a precision gives the shortest round-trip digits; a double's fixed
  // text is at most about 330 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  // A whole number gets a point so that it stays distinct from an integer: 1.0 comes out of
  // `to_chars` as "1" and is returned as "1.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string describe_head(const Head& h) {
  switch (h.major) {
    case Major::kUnsigned:
      return fmt::format("integer `{}`", h.arg);
    case Major::kNegative:
      // A negative head stores n for the value -1 - n, so an argument of 4 reads `-5`. The largest
      // argument gives -2^64, which is why the sum is done in 128 bits.
      return fmt::format("integer `{}`", int128_text(-1 - static_cast<Int128>(h.arg)));
    case Major::kFloat:
      return fmt::format("floating point `{}`", float_text(h.f));
    case Major::kSimple:
      switch (h.arg) {
        case 20:
          return "boolean `false`";
        case 21:
          return "boolean `true`";
        case 22:
          return "null";
        case 23:
          return "undefined";
        default:
          return "simple";
      }
    case Major::kTag:
      return "tag";
    case Major::kBreak:
      return "break";
    case Major::kBytes:
      return "bytes";
    case Major::kText:
      return "string";
    case Major::kArray:
      return "sequence";
    case Major::kMap:
      return "map";
  }
  return {};
}

CborReadError invalid_type(std::string_view found, std::string_view expected) {
  return CborReadError::semantic(fmt::format("invalid type: {}, expected {}", found, expected));
}

CborReadError invalid_type(const Head& h, std::string_view expected) {
  return invalid_type(describe_head(h), expected);
}

}  // namespace quorvex::platform::cbor
