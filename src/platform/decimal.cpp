/*
 * Implements a decimal number held as an integer mantissa, a sign and a count of digits after the
 * point (the scale), so 1.50 is 150 with scale 2. The parsers share `read_plain`, which checks
 * syntax and gathers digits but leaves range errors to them, so that exponent notation can still
 * shift the scale first. Texts, words and parts are checked against `kMaxMantissa` and `kMaxScale`
 * before a value is built, and the arithmetic here counts on those limits to stay within 128 bits.
 * Scale and the sign of zero are kept as given, but comparison and hashing ignore them.
 */
#include "platform/decimal.hpp"

#include <algorithm>
#include <array>

namespace quorvex::platform {
namespace {

// Holds 10^0 to 10^38, the largest power of ten that fits in 128 bits. An index must stay below
// 39.
constexpr std::array<Uint128, 39> make_pow10() {
  std::array<Uint128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<Uint128, 39> kPow10 = make_pow10();

// Exponents beyond this cannot give a representable non-zero value and are refused outright.
constexpr int64_t kMaxExponent = 1'000'000;

std::unexpected<DecimalError> fail(DecimalError::Kind kind, std::string_view text,
                                   std::string_view reason) {
  return std::unexpected(DecimalError(kind, fmt::format("invalid decimal '{}': {}", text, reason)));
}

struct Parts {
  Uint128 mantissa = 0;
  bool negative = false;
  uint32_t scale = 0;  // may exceed kMaxScale; callers decide
  // Once set, `mantissa` is no longer meaningful, because accumulation has stopped.
  bool overflow = false;
};

// Reads `[+-]digits[.digits]` covering all of `part`, which starts at `offset` inside `whole`
// (for messages). Overflow and scale are reported to the caller, syntax errors here.
std::expected<Parts, DecimalError> read_plain(std::string_view whole, std::string_view part,
                                              std::size_t offset) {
  Parts p;
  std::size_t i = 0;
  if (i < part.size() && (part[i] == '-' || part[i] == '+')) {
    p.negative = part[i] == '-';
    ++i;
  }
  bool any_digit = false;
  bool after_point = false;
  // The first 19 digits accumulate in 64 bits; 128-bit steps only for longer mantissas.
  uint64_t head = 0;
  // Nineteen digits are at most 10^19 - 1, which fits in 64 bits. Leading zeros count too, which
  // merely sends later digits to the 128-bit steps.
  int head_digits = 0;
  for (; i < part.size(); ++i) {
    const char c = part[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (after_point) ++p.scale;
      if (head_digits < 19) {
        head = head * 10 + static_cast<unsigned>(c - '0');
        ++head_digits;
        p.mantissa = head;
      } else if (!p.overflow) {
        // The mantissa is within 96 bits before this step, so ten times it plus a digit cannot
        // wrap 128 bits. After an overflow the loop still runs on, so a later syntax error is
        // reported in preference to it.
        p.mantissa = p.mantissa * 10 + static_cast<unsigned>(c - '0');
        if (p.mantissa > Decimal::kMaxMantissa) p.overflow = true;
      }
    } else if (c == '.' && !after_point) {
      after_point = true;
    } else {
      // A second point ends up here as well.
      return fail(DecimalError::Kind::kSyntax, whole,
                  fmt::format("unexpected character at offset {}", offset + i));
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" are accepted, while "", "-" and
  // "." are not.
  if (!any_digit) return fail(DecimalError::Kind::kSyntax, whole, "no digits");
  return p;
}

constexpr std::string_view kScaleReason = "more than 28 digits after the point";
constexpr std::string_view kOverflowReason = "value does not fit in 96 bits";

}  // namespace

std::expected<Decimal, DecimalError> Decimal::from_parts(Uint128 mantissa, bool negative,
                                                         uint32_t scale) {
  if (mantissa > kMaxMantissa) {
    return std::unexpected(
        DecimalError(DecimalError::Kind::kInvalidParts, "decimal mantissa exceeds 96 bits"));
  }
  if (scale > kMaxScale) {
    return std::unexpected(DecimalError(DecimalError::Kind::kInvalidParts,
                                        fmt::format("decimal scale {} exceeds 28", scale)));
  }
  return Decimal(mantissa, negative, scale);
}

std::expected<Decimal, DecimalError> Decimal::from_words(uint32_t lo, uint32_t mid, uint32_t hi,
                                                         uint32_t flags) {
  // Only bit 31 (sign) and bits 16 to 23 (scale) may be set. For example, flags 0x80020000 with a
  // low word of 12345 give -123.45.
  if ((flags & ~0x80FF'0000u) != 0) {
    return std::unexpected(DecimalError(DecimalError::Kind::kInvalidParts,
                                        fmt::format("decimal flags {:#010x} invalid", flags)));
  }
  const Uint128 m = (Uint128{hi} << 64) | (Uint128{mid} << 32) | Uint128{lo};
  return from_parts(m, (flags & 0x8000'0000u) != 0, (flags >> 16) & 0xFF);
}

Decimal Decimal::from_int64(int64_t value) {
  const bool negative = value < 0;
  // Negated as unsigned, because -INT64_MIN does not fit in `int64_t`; here it gives 2^63.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return Decimal(magnitude, negative, 0);
}

std::expected<Decimal, DecimalError> Decimal::parse_plain(std::string_view text) {
  auto p = read_plain(text, text, 0);
  if (!p) return std::unexpected(std::move(p).error());
  // A text that breaks both limits is reported as having too large a scale.
  if (p->scale > kMaxScale) return fail(DecimalError::Kind::kScaleTooLarge, text, kScaleReason);
  if (p->overflow) return fail(DecimalError::Kind::kMantissaOverflow, text, kOverflowReason);
  return Decimal(p->mantissa, p->negative, p->scale);
}

std::expected<Decimal, DecimalError> Decimal::parse_scientific(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) {
    return fail(DecimalError::Kind::kSyntax, text, "no exponent");
  }
  auto p = read_plain(text, text.substr(0, e), 0);
  if (!p) return std::unexpected(std::move(p).error());

  std::string_view exp_text = text.substr(e + 1);
  bool exp_negative = false;
  std::size_t i = 0;
  if (i < exp_text.size() && (exp_text[i] == '-' || exp_text[i] == '+')) {
    exp_negative = exp_text[i] == '-';
    ++i;
  }
  if (i == exp_text.size()) return fail(DecimalError::Kind::kSyntax, text, "no exponent digits");
  int64_t exponent = 0;
  for (; i < exp_text.size(); ++i) {
    const char c = exp_text[i];
    if (c < '0' || c > '9') {
      return fail(DecimalError::Kind::kSyntax, text,
                  fmt::format("unexpected character at offset {}", e + 1 + i));
    }
    // Held at one past the limit, so that any number of exponent digits cannot overflow while the
    // remaining characters are still checked.
    exponent = std::min<int64_t>(exponent * 10 + (c - '0'), kMaxExponent + 1);
  }
  // Tested before the sign is applied, so both directions have the same limit, even for a zero
  // mantissa.
  if (exponent > kMaxExponent) {
    return fail(DecimalError::Kind::kExponentOutOfRange, text, "exponent out of range");
  }
  if (p->overflow) return fail(DecimalError::Kind::kMantissaOverflow, text, kOverflowReason);
  if (exp_negative) exponent = -exponent;

  Uint128 m = p->mantissa;
  // The exponent moves the point: "1.5e3" has mantissa 15 and scale 1 - 3 = -2, which the step for
  // negative scales below turns into 1500 with scale 0.
  int64_t scale = static_cast<int64_t>(p->scale) - exponent;
  // Zero fits any exponent, so its scale is only brought into range: "0e5" gets scale 0 and
  // "0e-40" gets `kMaxScale`.
  if (m == 0)
    return Decimal(0, p->negative, static_cast<uint32_t>(std::clamp<int64_t>(scale, 0, kMaxScale)));
  // Trailing zeros of the mantissa may absorb a scale that is too large, exactly.
  while (scale > kMaxScale && m % 10 == 0) {
    // "100e-30" starts as 100 with scale 30 and ends as 1 with scale 28. A nonzero digit at the
    // end stops the loop, and the value is refused rather than rounded.
    m /= 10;
    --scale;
  }
  if (scale > kMaxScale) return fail(DecimalError::Kind::kScaleTooLarge, text, kScaleReason);
  if (scale < 0) {
    // The first test also keeps the index inside `kPow10`, so it must come first. The second finds
    // an overflow by division, before the multiplication could cause it.
    if (-scale > static_cast<int64_t>(kMaxScale) || m > kMaxMantissa / kPow10[-scale]) {
      return fail(DecimalError::Kind::kMantissaOverflow, text, kOverflowReason);
    }
    m *= kPow10[-scale];
    scale = 0;
  }
  return Decimal(m, p->negative, static_cast<uint32_t>(scale));
}

std::expected<Decimal, DecimalError> Decimal::parse(std::string_view text) {
  // Plain notation never holds an "e", so a text with one goes straight to exponent notation.
  for (char c : text) {
    if (c == 'e' || c == 'E') return parse_scientific(text);
  }
  return parse_plain(text);
}

// Writes the text without a terminating zero and returns its length. `to_string` provides
// `kMaxTextLength` bytes for it.
std::size_t Decimal::write_text(char* out) const {
  // Digits of the mantissa, least significant first.
  char rev[40];
  std::size_t n = 0;
  Uint128 m = mantissa_;
  constexpr uint64_t kChunk = 10'000'000'000'000'000'000u;  // 10^19
  while (m > UINT64_MAX) {
    // The low 19 digits are written in full, inner zeros included. What remains is at least 1 and,
    // for a 96-bit mantissa, below 2^64, so one round suffices.
    uint64_t chunk = static_cast<uint64_t>(m % kChunk);
    m /= kChunk;
    for (int k = 0; k < 19; ++k) {
      rev[n++] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  // A zero mantissa yields no digits here; the padding and the "0" before the point supply them.
  for (uint64_t low = static_cast<uint64_t>(m); low != 0; low /= 10) {
    rev[n++] = static_cast<char>('0' + low % 10);
  }
  while (n < scale_) rev[n++] = '0';

  std::size_t len = 0;
  if (negative_) out[len++] = '-';
  // All digits lie after the point. For mantissa 5 with scale 2, the padded digits are "05" and
  // the text becomes "0.05"; a zero with scale 0 becomes "0".
  if (n == scale_) out[len++] = '0';
  for (std::size_t i = n; i > 0; --i) {
    if (i == scale_) out[len++] = '.';
    out[len++] = rev[i - 1];
  }
  return len;
}

std::string Decimal::to_string() const {
  char buf[kMaxTextLength];
  return std::string(buf, write_text(buf));
}

Decimal Decimal::normalized() const {
  // Every zero becomes the same default value, whatever its sign and scale.
  if (mantissa_ == 0) return Decimal();
  Uint128 m = mantissa_;
  uint32_t s = scale_;
  // Only zeros after the point go: 1.500 becomes 1.5, while 100 with scale 0 stays as it is.
  while (s > 0 && m % 10 == 0) {
    m /= 10;
    --s;
  }
  return Decimal(m, negative_, s);
}

// Lowering the scale rounds half away from zero, as the sign is kept apart: -1.25 at scale 1 gives
// -1.3. Raising it keeps the value exact but stops when another digit would not fit, so the result
// may have a smaller scale than `target`.
Decimal Decimal::rescaled(uint32_t target) const {
  if (scale_ == target) return *this;
  Uint128 m = mantissa_;
  if (m == 0) return Decimal(0, negative_, std::min(target, kMaxScale));
  if (scale_ > target) {
    uint32_t diff = scale_ - target;
    unsigned last_dropped = 0;
    while (diff > 0) {
      // Digits remain to be dropped but all of them are zeros, so the result is zero: 0.05 at
      // scale 0 ends here, while 0.5 leaves the loop and rounds to 1.
      if (m == 0) return Decimal(0, negative_, target);
      --diff;
      last_dropped = static_cast<unsigned>(m % 10);
      m /= 10;
    }
    // The last digit dropped is the most significant one: it alone decides half-up.
    if (last_dropped >= 5) ++m;
    return Decimal(m, negative_, target);
  }
  uint32_t s = scale_;
  // Never past 28 digits: a larger scale is no decimal of this type (and outgrows its text form).
  while (s < target && s < kMaxScale && m <= kMaxMantissa / 10) {
    m *= 10;
    ++s;
  }
  return Decimal(m, negative_, s);
}

namespace {

// -1, 0 or 1 as a * 10^-sa compares with b * 10^-sb, without overflow.
int compare_magnitude(Uint128 a, uint32_t sa, Uint128 b, uint32_t sb) {
  // Swaps the operands so that `b` has the smaller or equal scale and is the one scaled up; this
  // recurses at most once. Comparing 1.5 with 1.50 scales 15 to 150 and finds them equal.
  if (sa < sb) return -compare_magnitude(b, sb, a, sa);
  const Uint128 p = kPow10[sa - sb];
  if (b > Decimal::kMaxMantissa / p) return -1;  // b scaled up exceeds any 96-bit a
  b *= p;
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
  // A zero counts as not negative, so -0 and 0 are equivalent.
  const bool a_neg = a.negative_ && a.mantissa_ != 0;
  const bool b_neg = b.negative_ && b.mantissa_ != 0;
  if (a_neg != b_neg) return a_neg ? std::weak_ordering::less : std::weak_ordering::greater;
  int c = compare_magnitude(a.mantissa_, a.scale_, b.mantissa_, b.scale_);
  // Of two negative values, the one with the larger magnitude is the smaller.
  if (a_neg) c = -c;
  return c < 0 ? std::weak_ordering::less
               : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

std::size_t Decimal::hash() const {
  // Values that compare equivalent must hash alike, so 1.5 and 1.50 are first brought to one form.
  const Decimal n = normalized();
  const uint64_t low = static_cast<uint64_t>(n.mantissa_);
  const uint64_t high = static_cast<uint64_t>(n.mantissa_ >> 64);
  uint64_t h = low * 0x9E37'79B9'7F4A'7C15ull;
  // A 96-bit mantissa leaves `high` below 2^32, so the flags shifted above it do not overlap it.
  h ^= (high + (uint64_t{n.flags()} << 32)) * 0xC2B2'AE3D'27D4'EB4Full;
  h ^= h >> 31;
  return static_cast<std::size_t>(h);
}

}  // namespace quorvex::platform
