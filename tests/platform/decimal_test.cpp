/*
 * Checks a decimal held as a 96-bit mantissa, a sign and a scale of 0 to 28 digits after the
 * point. Parsing keeps the scale and the sign of zero as written, so one number can have several
 * representations. Two notions of sameness follow: identical() compares the representation, while
 * ==, <=> and hash() go by the numeric value. The tests build values from text through dec() or
 * from raw parts through parts(), then follow them through writing, parsing, comparing,
 * normalizing and rescaling.
 */
#include "platform/decimal.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quorvex::platform {
namespace {

// A text that fails to parse is recorded as a test failure and replaced by the default Decimal, so
// the remaining rows of a table still run.
Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().message());
  return d.value_or(Decimal());
}

// Meant for parts known to be valid: the result is unwrapped without a check. Refusals are tested
// on from_parts directly.
Decimal parts(Uint128 m, bool neg, uint32_t scale) {
  return Decimal::from_parts(m, neg, scale).value();
}

TEST(DecimalTest, TextIsWrittenWithExactlyScaleDigits) {
  struct Case {
    Uint128 mantissa;
    bool negative;
    uint32_t scale;
    std::string_view text;
  };
  // The mantissa's digits are padded with zeros on the left until one stands before the point: 5
  // at scale 3 becomes "0.005". Zero keeps both its scale and its sign. The last row, 10^20, needs
  // more than 64 bits, so its digits cannot come from one 64-bit word.
  const Case cases[] = {
      {150, false, 2, "1.50"},
      {5, true, 2, "-0.05"},
      {0, false, 3, "0.000"},
      {0, false, 0, "0"},
      {0, true, 0, "-0"},
      {0, true, 2, "-0.00"},
      {100, false, 0, "100"},
      {5, false, 3, "0.005"},
      {5, true, 1, "-0.5"},
      {Decimal::kMaxMantissa, false, 28, "7.9228162514264337593543950335"},
      {Decimal::kMaxMantissa, true, 0, "-79228162514264337593543950335"},
      {1, true, 28, "-0.0000000000000000000000000001"},
      {Uint128{10'000'000'000'000'000'000u} * 10, false, 1, "10000000000000000000.0"},
  };
  for (const auto& c : cases) {
    const Decimal d = parts(c.mantissa, c.negative, c.scale);
    EXPECT_EQ(d.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", d), c.text);
    // The longest rows take 31 characters: a sign, 29 digits and a point.
    EXPECT_LE(d.to_string().size(), Decimal::kMaxTextLength);
    // The written form reads back to the identical representation.
    auto back = Decimal::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    // Plain equality would not do here, since it also holds between different scales and between 0
    // and -0.
    EXPECT_TRUE(back->identical(d)) << c.text;
  }
}

TEST(DecimalTest, ParsesPlainAndExponentNotation) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The exponent is subtracted from the count of digits after the point. "1.50e1" has 2 - 1 = 1
  // left and gives 15.0; "1.5e3" has 1 - 3 = -2, so the mantissa 15 gains two zeros. A scale past
  // 28 is accepted if only zeros are lost: "100e-29" becomes mantissa 10 at scale 28, and a zero
  // simply stops at 28.
  const Case cases[] = {
      {"12.50", "12.50"},
      {"-0.5", "-0.5"},
      {"12", "12"},
      {"007", "7"},
      {"+3.0", "3.0"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-0", "-0"},
      {"1.5e3", "1500"},
      {"1E-2", "0.01"},
      {"1.5e2", "150"},
      {"1.50e1", "15.0"},
      {"1e3", "1000"},
      {"-2E-4", "-0.0002"},
      {"1.5e+1", "15"},
      {"0e5", "0"},
      {"0e-40", "0.0000000000000000000000000000"},
      {"100e-29", "0.0000000000000000000000000010"},
      {"7.9228162514264337593543950335e28", "79228162514264337593543950335"},
  };
  for (const auto& c : cases) EXPECT_EQ(dec(c.text).to_string(), c.written) << c.text;
}

TEST(DecimalTest, RefusesWhatItCannotHoldExactly) {
  struct Case {
    std::string_view text;
    DecimalError::Kind kind;
    std::string_view message;
  };
  using K = DecimalError::Kind;
  // Offsets count from 0 over the whole text. "1e-29" is refused although "100e-29" parses,
  // because its mantissa 1 has no trailing zero to give up. "8e28" has few digits but lies just
  // above the largest mantissa, about 7.92e28.
  const Case cases[] = {
      {"", K::kSyntax, "invalid decimal '': no digits"},
      {"-", K::kSyntax, "invalid decimal '-': no digits"},
      {".", K::kSyntax, "invalid decimal '.': no digits"},
      {"abc", K::kSyntax, "invalid decimal 'abc': unexpected character at offset 0"},
      {"1.2.3", K::kSyntax, "invalid decimal '1.2.3': unexpected character at offset 3"},
      {" 1", K::kSyntax, "invalid decimal ' 1': unexpected character at offset 0"},
      {"1_000", K::kSyntax, "invalid decimal '1_000': unexpected character at offset 1"},
      {"1e", K::kSyntax, "invalid decimal '1e': no exponent digits"},
      {"e5", K::kSyntax, "invalid decimal 'e5': no digits"},
      {"1e5x", K::kSyntax, "invalid decimal '1e5x': unexpected character at offset 3"},
      {"1e1.5", K::kSyntax, "invalid decimal '1e1.5': unexpected character at offset 3"},
      {"0.00000000000000000000000000001", K::kScaleTooLarge,
       "invalid decimal '0.00000000000000000000000000001': more than 28 digits after the point"},
      {"79228162514264337593543950336", K::kMantissaOverflow,
       "invalid decimal '79228162514264337593543950336': value does not fit in 96 bits"},
      {"1e-29", K::kScaleTooLarge, "invalid decimal '1e-29': more than 28 digits after the point"},
      {"1e29", K::kMantissaOverflow, "invalid decimal '1e29': value does not fit in 96 bits"},
      {"8e28", K::kMantissaOverflow, "invalid decimal '8e28': value does not fit in 96 bits"},
      {"1e99999999999999999999", K::kExponentOutOfRange,
       "invalid decimal '1e99999999999999999999': exponent out of range"},
  };
  for (const auto& c : cases) {
    auto d = Decimal::parse(c.text);
    // Must be fatal: the checks below read error(), which exists only when parsing failed.
    ASSERT_FALSE(d) << c.text << " gave " << d->to_string();
    EXPECT_EQ(d.error().kind(), c.kind) << c.text;
    EXPECT_EQ(d.error().message(), c.message);
  }
  // Plain notation alone does not read exponents.
  EXPECT_FALSE(Decimal::parse_plain("1e3"));
  // parse_scientific insists on an exponent, so it refuses "12"; only parse takes both notations.
  EXPECT_TRUE(Decimal::parse_scientific("1e3"));
  EXPECT_FALSE(Decimal::parse_scientific("12"));
}

TEST(DecimalTest, FromPartsAndWordsValidate) {
  EXPECT_FALSE(Decimal::from_parts(Decimal::kMaxMantissa + 1, false, 0));
  EXPECT_EQ(Decimal::from_parts(1, false, 29).error().message(), "decimal scale 29 exceeds 28");
  // Each 32-bit word gets a different value, so two words swapped by an accessor would show.
  const Decimal d = parts((Uint128{3} << 64) | (Uint128{2} << 32) | 1, true, 7);
  EXPECT_EQ(d.lo(), 1u);
  EXPECT_EQ(d.mid(), 2u);
  EXPECT_EQ(d.hi(), 3u);
  // The sign is the top bit and the scale starts at bit 16: scale 7 gives 0x0007'0000, and the
  // sign adds 0x8000'0000.
  EXPECT_EQ(d.flags(), 0x8007'0000u);
  auto back = Decimal::from_words(d.lo(), d.mid(), d.hi(), d.flags());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->identical(d));
  EXPECT_FALSE(Decimal::from_words(0, 0, 0, 0x0000'0001));  // stray flag bit
  EXPECT_FALSE(Decimal::from_words(0, 0, 0, 0x001D'0000));  // scale 29
  // The magnitude of INT64_MIN is 2^63, one more than an int64_t can hold, so negating it as
  // signed would overflow.
  EXPECT_EQ(Decimal::from_int64(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(Decimal::from_int64(42).to_string(), "42");
}

TEST(DecimalTest, EqualityIsNumericAcrossScalesAndSigns) {
  struct Case {
    std::string_view a, b;
    int order;  // sign of a <=> b
  };
  const Case cases[] = {
      {"1.0", "1.00", 0},
      {"0.00", "0", 0},
      {"-0", "0", 0},
      {"-0.00", "0.0", 0},
      {"1.5", "1.50", 0},
      {"1.5", "1.51", -1},
      {"-1.5", "-1.51", 1},
      {"-1", "0", -1},
      {"-0.0001", "-0", -1},
      {"0.0000000000000000000000000001", "0", 1},
      // Scaling one side to the other's scale would overflow 96 bits: no false equality.
      {"79228162514264337593543950335", "7.9228162514264337593543950335", 1},
      {"7922816251426433759354395033.4", "7922816251426433759354395033.5", -1},
      {"-79228162514264337593543950335", "0.0000000000000000000000000001", -1},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a), b = dec(c.b);
    const auto ord = a <=> b;
    const int got = ord < 0 ? -1 : (ord > 0 ? 1 : 0);
    EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    // Equality is checked apart from the ordering, so the two operators cannot drift from each
    // other unnoticed.
    EXPECT_EQ(a == b, c.order == 0) << c.a << " vs " << c.b;
    // Equal values must hash alike for unordered containers to work. Unequal values may collide,
    // so nothing is asked of them.
    if (c.order == 0) {
      EXPECT_EQ(a.hash(), b.hash()) << c.a << " vs " << c.b;
    }
  }
  EXPECT_FALSE(dec("1.0").identical(dec("1.00")));
  std::unordered_set<Decimal> set{dec("1.0"), dec("1.00"), dec("-0"), dec("0.000")};
  // 1.0 and 1.00 share one entry, -0 and 0.000 the other.
  EXPECT_EQ(set.size(), 2u);
}

TEST(DecimalTest, NormalizedDropsTrailingZerosAndZeroSign) {
  EXPECT_TRUE(dec("1.500").normalized().identical(dec("1.5")));
  EXPECT_TRUE(dec("-0.00").normalized().identical(Decimal()));
  // Only zeros after the point may go; at scale 0 those of 100 are part of the number.
  EXPECT_TRUE(dec("100").normalized().identical(dec("100")));
  // -2.50 becomes mantissa 25 at scale 1, with the sign bit kept.
  EXPECT_EQ(dec("-2.50").normalized().flags(), 0x8001'0000u);
}

TEST(DecimalTest, RescaleRoundsHalfAwayFromZeroAndStopsBeforeOverflow) {
  struct Case {
    std::string_view from;
    uint32_t target;
    std::string_view to;
  };
  // The dropped digits are judged together, not one by one: 1.004999 to two places drops 4999 of
  // 10000, under half, and gives 1.00, whereas rounding digit by digit would climb to 1.01. Going
  // up, zeros are added until the target, scale 28 or the 96-bit limit is reached, so the largest
  // mantissa gains none and keeps scale 0.
  const Case cases[] = {
      {"1.005", 2, "1.01"},
      {"-1.005", 2, "-1.01"},
      {"1.004999", 2, "1.00"},
      {"1.234", 2, "1.23"},
      {"12.5", 0, "13"},
      {"-12.5", 0, "-13"},
      {"0.005", 2, "0.01"},
      {"0.0004", 2, "0.00"},
      {"0.0005", 2, "0.00"},
      {"1.5", 4, "1.5000"},
      {"0", 30, "0.0000000000000000000000000000"},
      {"-0.0", 3, "-0.000"},
      {"1", 29, "1.0000000000000000000000000000"},
      // A small mantissa could take more zeros, but the scale stops at 28.
      {"0.00001", 30, "0.0000100000000000000000000000"},
      {"-0.00001", 200, "-0.0000100000000000000000000000"},
      {"79228162514264337593543950335", 1, "79228162514264337593543950335"},
  };
  for (const auto& c : cases) {
    const Decimal r = dec(c.from).rescaled(c.target);
    EXPECT_LE(r.scale(), Decimal::kMaxScale) << c.from << " -> " << c.target;
    EXPECT_EQ(r.to_string(), c.to) << c.from << " -> " << c.target;
  }
}

}  // namespace
}  // namespace quorvex::platform
