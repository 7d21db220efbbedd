// Exact decimal numbers: an unsigned 96-bit mantissa, a sign that is kept even for zero, and a
// scale of 0 to 28 (digits after the point). Values are small plain structs, copied freely.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorvex::platform {

__extension__ typedef unsigned __int128 Uint128;

// Why a decimal could not be built or parsed. `message()` is the display text.
class DecimalError {
 public:
  enum class Kind {
    kSyntax,            // the text is not a decimal in the accepted notation
    kScaleTooLarge,     // more than 28 digits after the point would be needed
    kMantissaOverflow,  // the value needs more than 96 bits of mantissa
    kExponentOutOfRange,
    kInvalidParts,  // from_parts/from_words given values outside the type
  };

  DecimalError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

class Decimal {
 public:
  static constexpr uint32_t kMaxScale = 28;
  static constexpr Uint128 kMaxMantissa = (Uint128{1} << 96) - 1;
  // Longest text form: "-", 29 digits, ".".
  static constexpr std::size_t kMaxTextLength = 31;

  // Positive zero with scale 0.
  constexpr Decimal() = default;

  // Fails when the mantissa needs more than 96 bits or the scale is above 28.
  static std::expected<Decimal, DecimalError> from_parts(Uint128 mantissa, bool negative,
                                                         uint32_t scale);
  // The four 32-bit words of the common 16-byte layout: mantissa low, middle and high words, and
  // the flags word (scale in bits 16..23, sign in bit 31, every other bit zero).
  static std::expected<Decimal, DecimalError> from_words(uint32_t lo, uint32_t mid, uint32_t hi,
                                                         uint32_t flags);
  static Decimal from_int64(int64_t value);

  // Plain notation: optional sign, digits, optional point and fraction digits ("12.50", "-0.5",
  // ".5", "5."). The scale is the number of fraction digits as written.
  static std::expected<Decimal, DecimalError> parse_plain(std::string_view text);
  // Exponent notation: a plain-notation mantissa, "e" or "E", an optionally signed integer power
  // of ten ("1.5e3" is 1500, "1E-2" is 0.01). Exact: never rounds.
  static std::expected<Decimal, DecimalError> parse_scientific(std::string_view text);
  // Plain notation first; when that fails and the text holds an "e" or "E", exponent notation.
  // Never rounds: texts that need more than 28 fraction digits or 96 bits fail.
  static std::expected<Decimal, DecimalError> parse(std::string_view text);

  Uint128 mantissa() const { return mantissa_; }
  uint32_t scale() const { return scale_; }
  bool is_negative() const { return negative_; }
  bool is_zero() const { return mantissa_ == 0; }

  uint32_t lo() const { return static_cast<uint32_t>(mantissa_); }
  uint32_t mid() const { return static_cast<uint32_t>(mantissa_ >> 32); }
  uint32_t hi() const { return static_cast<uint32_t>(mantissa_ >> 64); }
  uint32_t flags() const { return (scale_ << 16) | (negative_ ? 0x8000'0000u : 0u); }

  // Text form: "-" for negatives (negative zero included), the integer digits ("0" when none),
  // and when the scale is above 0 a point and exactly `scale` digits. No exponent, no "+".
  std::string to_string() const;
  // Writes the text form into `out`, which must hold kMaxTextLength bytes; returns its length.
  std::size_t write_text(char* out) const;

  // The same number with trailing fraction zeros removed; zero becomes positive zero, scale 0.
  Decimal normalized() const;
  // Brings the number to `target` fraction digits: extra digits are dropped with rounding half
  // away from zero; missing digits are added while the mantissa still fits in 96 bits and the
  // scale stays within 28. The result's scale differs from `target` when the mantissa would
  // overflow or `target` is above 28; callers check `scale()`.
  Decimal rescaled(uint32_t target) const;

  // Same mantissa, sign and scale (representation equality, unlike `==`).
  bool identical(const Decimal& other) const {
    return mantissa_ == other.mantissa_ && negative_ == other.negative_ && scale_ == other.scale_;
  }

  // Numeric equality and order: 1.0 == 1.00, and every zero equals every other zero.
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == std::weak_ordering::equivalent;
  }
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b);

  // Hash consistent with numeric equality.
  std::size_t hash() const;

 private:
  constexpr Decimal(Uint128 mantissa, bool negative, uint32_t scale)
      : mantissa_(mantissa), negative_(negative), scale_(scale) {}

  Uint128 mantissa_ = 0;
  bool negative_ = false;
  uint32_t scale_ = 0;
};

}  // namespace quorvex::platform

template <>
struct std::hash<quorvex::platform::Decimal> {
  std::size_t operator()(const quorvex::platform::Decimal& d) const { return d.hash(); }
};

template <>
struct fmt::formatter<quorvex::platform::Decimal> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const quorvex::platform::Decimal& d, Ctx& ctx) const {
    char buf[quorvex::platform::Decimal::kMaxTextLength];
    return fmt::formatter<std::string_view>::format(std::string_view(buf, d.write_text(buf)), ctx);
  }
};
