// Acceptance, rescaling and date rules of the column kinds, as tables.
#include "columnar/conversion.hpp"

#include <gtest/gtest.h>

#include "columnar/data.hpp"
#include "platform/time.hpp"

namespace quorvex::columnar {
namespace {

using platform::Decimal;
using types::CellValue;
using types::DateTime;
using types::FormulaError;

// The text must parse, since the result is dereferenced without a check; the same holds for date()
// below.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

DateTime date(std::string_view text) { return *platform::parse_rfc3339(text); }

// A number is held as an integer, the number times ten to the scale, and reads back correctly only
// under the same scale. Both directions are checked for each row of the table.
TEST(ColumnKindRules, RescaleToEffectiveScale) {
  struct Case {
    const char* number;
    int8_t scale;
    const char* held;       // the held 128-bit value
    const char* read_back;  // the number the held value reads back as
  };
  // Ties go away from zero: 1.005 at scale 2 is 100.5 and becomes 101, and -1.005 becomes -101.
  // Rounding happens once, on the whole remainder: 1.004999 is 100.4999 and gives 100, where
  // rounding digit by digit would climb through 1.005 to 101.
  const Case cases[] = {
      {"12.5", -1, "13", "13"},  // negative scale behaves as 0
      {"2.5", 0, "3", "3"},
      {"-2.5", 0, "-3", "-3"},
      {"0.5", 0, "1", "1"},
      {"0.05", 0, "0", "0"},  // the mantissa reaches zero before the last digit
      {"0.96", 1, "10", "1.0"},
      {"1.005", 2, "101", "1.01"},
      {"-1.005", 2, "-101", "-1.01"},
      {"1.004999", 2, "100", "1.00"},
      {"1.234", 2, "123", "1.23"},
      {"1.5", 2, "150", "1.50"},  // trailing zeros stay
      {"-0", 2, "0", "0.00"},     // negative zero is held as 0
      {"0", 28, "0", "0.0000000000000000000000000000"},
      {"7", 5, "700000", "7.00000"},
      {"79228162514264337593543950335", 0, "79228162514264337593543950335",
       "79228162514264337593543950335"},  // 2^96 - 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " at scale " + std::to_string(c.scale));
    const ColumnKind kind = ColumnKind::decimal(c.scale);
    auto held = number_to_held(dec(c.number), kind);
    ASSERT_TRUE(held) << held.error().message();
    // Compared as text so that the table can state expected values wider than 64 bits.
    EXPECT_EQ(int128_to_string(*held), c.held);
    auto back = held_to_number(*held, kind);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_string(), c.read_back);
  }
}

// Two separate limits lead to the same message. A scale above 28 is refused whatever the number,
// even 0, and a number is refused when its mantissa would pass 2^96 - 1. For example,
// 7922816251426433759354395033.5 already uses that whole mantissa at scale 1, so scale 2 has no
// room for one more zero.
TEST(ColumnKindRules, RescaleRefusals) {
  struct Case {
    const char* number;
    int8_t scale;
    const char* message;
  };
  const Case cases[] = {
      {"0", 30, "arrow: decimal 0 cannot be rescaled to scale 30 without overflow"},
      {"1", 29, "arrow: decimal 1 cannot be rescaled to scale 29 without overflow"},
      {"-0.5", 127, "arrow: decimal -0.5 cannot be rescaled to scale 127 without overflow"},
      // 2^96 - 1 cannot gain a digit.
      {"79228162514264337593543950335", 1,
       "arrow: decimal 79228162514264337593543950335 cannot be rescaled to scale 1 without "
       "overflow"},
      {"7922816251426433759354395033.5", 2,
       "arrow: decimal 7922816251426433759354395033.5 cannot be rescaled to scale 2 without "
       "overflow"},
  };
  for (const Case& c : cases) {
    auto held = number_to_held(dec(c.number), ColumnKind::decimal(c.scale));
    ASSERT_FALSE(held) << c.number;
    EXPECT_EQ(held.error().kind(), ColumnError::Kind::Arrow);
    EXPECT_EQ(held.error().message(), c.message);
  }
}

// The magnitude limit is symmetric: 2^96 - 1 passes with either sign and 2^96 fails with either
// sign. The scale is limited on its own, as the value 1 shows by passing at 28 and failing at 29.
TEST(ColumnKindRules, HeldDecimalLimits) {
  const Int128 two_96 = Int128{1} << 96;
  EXPECT_FALSE(held_to_number(two_96, ColumnKind::decimal(0)));
  EXPECT_FALSE(held_to_number(-two_96, ColumnKind::decimal(0)));
  EXPECT_TRUE(held_to_number(two_96 - 1, ColumnKind::decimal(0)));
  EXPECT_TRUE(held_to_number(-(two_96 - 1), ColumnKind::decimal(0)));
  // The lowest 128-bit value, -2^127, has no positive counterpart, so a range check that negated
  // it first would overflow. It is built by converting the unsigned 2^127.
  const Int128 min = static_cast<Int128>(static_cast<platform::Uint128>(1) << 127);
  EXPECT_FALSE(held_to_number(min, ColumnKind::decimal(2)));
  EXPECT_FALSE(held_to_number(1, ColumnKind::decimal(29)));
  EXPECT_TRUE(held_to_number(1, ColumnKind::decimal(28)));
  EXPECT_EQ(int128_to_string(min), "-170141183460469231731687303715884105728");
}

TEST(ColumnKindRules, DatesAsMicroseconds) {
  struct Case {
    const char* text;
    int64_t micros;
  };
  // Fractions of a microsecond are floored, not cut toward zero. Half a microsecond before the
  // epoch is -0.5 and gives -1, where cutting would give 0; 1.9 microseconds after it gives 1.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.9999995Z", -1},  // rounded toward the past
      {"1969-12-31T23:59:59.999999Z", -1},
      {"1970-01-01T00:00:00.0000019Z", 1},
      {"1969-12-31T00:00:00Z", -86'400'000'000},
      {"2023-11-14T22:13:20Z", 1'700'000'000'000'000},
      {"0001-01-01T00:00:00Z", -62'135'596'800'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_to_micros(date(c.text)), c.micros) << c.text;
  }
  struct Back {
    int64_t micros;
    const char* text;
  };
  // Negative values must split into a floored second and a non-negative fraction: -1'000'001 is
  // second -2 plus 999'999 microseconds, hence 23:59:58.999999.
  const Back backs[] = {
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-1'000'001, "1969-12-31T23:59:58.999999Z"},
      {-86'400'000'000, "1969-12-31T00:00:00Z"},
      {1, "1970-01-01T00:00:00.000001Z"},
  };
  for (const Back& b : backs) {
    auto d = micros_to_date(b.micros);
    ASSERT_TRUE(d) << b.micros;
    EXPECT_EQ(platform::format_rfc3339(*d, platform::SecondsFraction::kAuto), b.text);
  }
  EXPECT_FALSE(micros_to_date(INT64_MAX));
  EXPECT_FALSE(micros_to_date(INT64_MIN));
  // The upper bound is inclusive: kMaxMicros converts and the next microsecond does not.
  EXPECT_TRUE(micros_to_date(DateTime::kMaxMicros));
  EXPECT_FALSE(micros_to_date(DateTime::kMaxMicros + 1));
}

// Which cell each kind accepts; the refusal names the kind and the cell's kind.
TEST(ColumnKindRules, Acceptance) {
  const auto opt = *types::SelectOptionId::from_str("opt_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const std::vector<CellValue> cells = {
      CellValue::text("t"),
      CellValue::number(dec("1.5")),
      CellValue::boolean(true),
      CellValue::date(date("2020-01-01T00:00:00Z")),
      CellValue::select(opt),
      CellValue::multi_select({opt}),
      CellValue::reference({}),
      CellValue::attachment({}),
      CellValue::user({}),
      CellValue::json(nlohmann::json{{"a", 1}}),
      CellValue::error(FormulaError::num()),
  };
  // Empty can serve as the "accepts everything" marker because the list above holds no empty cell,
  // so it cannot be mistaken for a cell kind under test. Adding an empty cell there would need
  // another marker.
  struct KindCase {
    ColumnKind kind;
    types::CellKind accepts;  // Empty: every cell
  };
  const KindCase kinds[] = {
      {ColumnKind::boolean(), types::CellKind::Bool},
      {ColumnKind::decimal(2), types::CellKind::Number},
      {ColumnKind::timestamp(), types::CellKind::Date},
      {ColumnKind::text(), types::CellKind::Text},
      {ColumnKind::encoded(), types::CellKind::Empty},
  };
  for (const KindCase& k : kinds) {
    for (const CellValue& cell : cells) {
      SCOPED_TRACE(k.kind.debug() + " <- " + std::string(types::cell_kind_name(cell.kind())));
      auto held = to_held(k.kind, cell);
      // Of the 55 pairs, 15 are accepted: one for each of the four typed kinds and all eleven for
      // the encoded kind. A formula error is refused by the typed kinds like any other foreign
      // cell.
      if (k.accepts == types::CellKind::Empty || k.accepts == cell.kind()) {
        EXPECT_TRUE(held);
      } else {
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().kind(), ColumnError::Kind::TypeMismatch);
        EXPECT_EQ(held.error().message(), "type mismatch: column expects " +
                                              std::string(k.kind.type_name()) + ", got " +
                                              std::string(types::cell_kind_name(cell.kind())));
      }
    }
  }
  // The loop builds its expected text from the same name functions the code may use, so a changed
  // name could pass there. These two literals pin the wording itself. The second relies on the
  // date staying at index 3 of the list.
  EXPECT_EQ(to_held(ColumnKind::text(), CellValue::boolean(true)).error().message(),
            "type mismatch: column expects text, got bool");
  EXPECT_EQ(to_held(ColumnKind::decimal(0), cells[3]).error().message(),
            "type mismatch: column expects decimal, got date");
}

}  // namespace
}  // namespace quorvex::columnar
