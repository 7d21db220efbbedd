/*
 * Checks conversion between calendar dates, counts from the Unix epoch and RFC 3339 text against
 * tables of fixed cases. The UtcDateTime tests build a value from microseconds, from seconds plus
 * nanoseconds or from calendar fields, then read it back through accessors or format_rfc3339. The
 * parser test writes its results with that same formatter, so a formatter failure shows there too.
 * Before 1970 the second is rounded down and the fraction counts forward from it.
 */
#include "platform/time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>

namespace quorvex::platform {
namespace {

// Day 0 is 1970-01-01. The 1600 case lies one 400-year cycle of 146097 days back: 2000-03-01 is
// day 11017, so 1600-03-01 is -135080 and the leap day before it -135081.
TEST(CivilTest, RoundTripsAcrossEras) {
  struct Case {
    int64_t y;
    unsigned m, d;
    int64_t days;
  };
  for (auto c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 3, 1, 11017},
                 Case{1600, 2, 29, -135081}}) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y;
    auto back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

// Rounding -1 down gives second -1 with 999999 microseconds left, hence 23:59:59.999999;
// truncation would give second 0. The int64_t extremes come out as the first and last legal
// instants, whereas UtcDateTime::from_unix_micros refuses them.
TEST(CivilTest, NegativeMicrosRoundTowardThePast) {
  EXPECT_EQ(format_rfc3339_micros(-1), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(format_rfc3339_micros(0), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(format_rfc3339_micros(INT64_MIN), "-262143-01-01T00:00:00.000000Z");
  EXPECT_EQ(format_rfc3339_micros(INT64_MAX), "+262142-12-31T23:59:59.999999Z");
}

}  // namespace
}  // namespace quorvex::platform

namespace quorvex::platform {
namespace {

// Each count goes to text and back unchanged. For -1'000'001 the second is -2 and the remainder
// 999'999, so the text ends in 58.999999. A zero fraction is left out here, while
// format_rfc3339_micros writes six zeros.
TEST(UtcDateTimeTest, MicrosSplitTowardThePastAndRoundTrip) {
  struct Case {
    int64_t micros;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {1, "1970-01-01T00:00:00.000001Z"},
      {-1'000'000, "1969-12-31T23:59:59Z"},
      {-1'000'001, "1969-12-31T23:59:58.999999Z"},
      {1'704'067'200'000'000, "2024-01-01T00:00:00Z"},
      {1'700'000'000'123'456, "2023-11-14T22:13:20.123456Z"},
      {-8'334'601'228'800'000'000, "-262143-01-01T00:00:00Z"},
      {-8'334'601'228'799'999'999, "-262143-01-01T00:00:00.000001Z"},
      {8'210'266'876'799'999'999, "+262142-12-31T23:59:59.999999Z"},
      {8'210'266'790'400'000'000, "+262142-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = UtcDateTime::from_unix_micros(c.micros);
    ASSERT_TRUE(t) << c.micros;
    EXPECT_EQ(format_rfc3339(*t), c.text);
    EXPECT_EQ(t->unix_micros(), c.micros);
    EXPECT_LT(t->nanos(), 1'000'000'000u);
  }
}

TEST(UtcDateTimeTest, RangeEndsMatchTheCalendar) {
  // The legal range is the years -262143 to 262142 of the proleptic Gregorian calendar, both ends
  // included; the counts are those of -262143-01-01T00:00:00Z and 262142-12-31T23:59:59.999999Z.
  EXPECT_EQ(UtcDateTime::kMinMicros, -8'334'601'228'800'000'000);
  EXPECT_EQ(UtcDateTime::kMaxMicros, 8'210'266'876'799'999'999);
  EXPECT_EQ(days_from_civil(-262143, 1, 1) * 86'400'000'000, UtcDateTime::kMinMicros);
  // The upper end is derived from the first day past the range: its midnight less one microsecond.
  EXPECT_EQ(days_from_civil(262143, 1, 1) * 86'400'000'000 - 1, UtcDateTime::kMaxMicros);
  // Truncating division would round a negative count up; it matches here because kMinMicros is a
  // whole number of seconds.
  EXPECT_EQ(UtcDateTime::kMinMicros / 1'000'000, UtcDateTime::kMinSeconds);
  EXPECT_EQ(UtcDateTime::kMaxMicros / 1'000'000, UtcDateTime::kMaxSeconds);
  EXPECT_EQ(UtcDateTime::from_unix_micros(UtcDateTime::kMinMicros)->date().year, -262143);
  EXPECT_EQ(UtcDateTime::from_unix_micros(UtcDateTime::kMaxMicros)->date().year, 262142);
  struct Refused {
    int64_t micros;
    std::string_view message;
  };
  // The first two rows are one microsecond past each end, so an off-by-one in either bound fails
  // here.
  const Refused refused[] = {
      {8'210'266'876'800'000'000, "value is not a legal timestamp: 8210266876800000000"},
      {-8'334'601'228'800'000'001, "value is not a legal timestamp: -8334601228800000001"},
      // -262144-12-31T00:00:00Z: the last day before the legal years.
      {-8'334'601'315'200'000'000, "value is not a legal timestamp: -8334601315200000000"},
      {INT64_MAX, "value is not a legal timestamp: 9223372036854775807"},
      {INT64_MIN, "value is not a legal timestamp: -9223372036854775808"},
  };
  for (const auto& c : refused) {
    auto t = UtcDateTime::from_unix_micros(c.micros);
    ASSERT_FALSE(t) << c.micros;
    EXPECT_EQ(t.error().kind(), TimeError::Kind::kOutOfRange);
    EXPECT_EQ(t.error().message(), c.message);
  }
  // A count in the year 270000.
  EXPECT_FALSE(UtcDateTime::from_unix_micros(days_from_civil(270000, 1, 1) * 86'400'000'000));
  EXPECT_FALSE(UtcDateTime::from_unix(UtcDateTime::kMaxSeconds + 1, 0));
  // A nanosecond count of a full second is refused, not carried into the seconds.
  EXPECT_FALSE(UtcDateTime::from_unix(0, 1'000'000'000));
}

// The expected count is the seconds plus the nanoseconds cut to whole microseconds. For {-1,
// 999'999'500} that is -1'000'000 + 999'999 = -1; cutting toward zero would give 0.
TEST(UtcDateTimeTest, SubMicrosecondDigitsAreDroppedTowardThePast) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    int64_t micros;
  };
  const Case cases[] = {
      {0, 1'500, 1},          // 1.5 us after the epoch
      {-1, 999'999'500, -1},  // 0.5 us before the epoch
      {-1, 999'999'999, -1}, {-1, 0, -1'000'000}, {0, 999, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtcDateTime::from_unix(c.seconds, c.nanos)->unix_micros(), c.micros);
  }
}

TEST(UtcDateTimeTest, CalendarFields) {
  auto t = UtcDateTime::from_civil(1600, 2, 29, 13, 14, 15, 16);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->date().year, 1600);
  EXPECT_EQ(t->date().month, 2u);
  EXPECT_EQ(t->date().day, 29u);
  EXPECT_EQ(t->hour(), 13u);
  EXPECT_EQ(t->minute(), 14u);
  EXPECT_EQ(t->second(), 15u);
  EXPECT_EQ(t->nanos(), 16u);
  EXPECT_EQ(t->days_since_epoch(), -135081);
  EXPECT_FALSE(UtcDateTime::from_civil(1900, 2, 29));
  EXPECT_FALSE(UtcDateTime::from_civil(2024, 13, 1));
  EXPECT_FALSE(UtcDateTime::from_civil(2024, 4, 31));
  EXPECT_FALSE(UtcDateTime::from_civil(2024, 1, 1, 24));
  EXPECT_FALSE(UtcDateTime::from_civil(262143, 1, 1));
  EXPECT_TRUE(UtcDateTime::from_civil(262142, 12, 31, 23, 59, 59, 999'999'999));
  EXPECT_FALSE(UtcDateTime::from_civil(-262144, 12, 31, 23, 59, 59));
  EXPECT_TRUE(UtcDateTime::from_civil(-262143, 1, 1));
  // One nanosecond before the range: a large fraction does not lift an illegal second into it.
  EXPECT_FALSE(UtcDateTime::from_unix(UtcDateTime::kMinSeconds - 1, 999'999'999));
  EXPECT_TRUE(UtcDateTime::from_unix(UtcDateTime::kMinSeconds, 0));
  EXPECT_TRUE(UtcDateTime::from_civil(2000, 2, 29));
  EXPECT_EQ(days_in_month(2023, 2), 28u);
  EXPECT_EQ(days_in_month(-4, 2), 29u);
  EXPECT_LT(*UtcDateTime::from_civil(1969, 12, 31), UtcDateTime());
  // 5 s and 7000 ns is the same instant as 5'000'007 us, so those two must compare equal and hash
  // alike. The single extra nanosecond in 7001 keeps the third apart.
  std::unordered_set<UtcDateTime> set{*UtcDateTime::from_unix(5, 7000),
                                      *UtcDateTime::from_unix_micros(5'000'007),
                                      *UtcDateTime::from_unix(5, 7001)};
  EXPECT_EQ(set.size(), 2u);
}

// The bounds are whole seconds around a reading taken just before now(). The 60 s allowance keeps
// a slow machine from failing the test.
TEST(UtcDateTimeTest, NowIsTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const UtcDateTime now = UtcDateTime::now();
  const int64_t before_s =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(now.unix_seconds(), before_s);
  EXPECT_LE(now.unix_seconds(), before_s + 60);
}

// kAuto writes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120'000'000 ns becomes
// .120. Fixed widths cut without rounding, so 123'456'789 ns at six digits is .123456, not
// .123457. Years outside 0000 to 9999 carry a sign.
TEST(Rfc3339Test, WritesEachFractionAndZoneStyle) {
  const UtcDateTime whole = *UtcDateTime::from_civil(2026, 1, 15, 12, 0, 0);
  const UtcDateTime millis = *UtcDateTime::from_civil(2026, 1, 15, 12, 0, 0, 120'000'000);
  const UtcDateTime micros = *UtcDateTime::from_civil(2026, 1, 15, 12, 0, 0, 123'456'000);
  const UtcDateTime nanos = *UtcDateTime::from_civil(2026, 1, 15, 12, 0, 0, 123'456'789);
  using F = SecondsFraction;
  struct Case {
    UtcDateTime t;
    F fraction;
    ZoneStyle zone;
    std::string_view text;
  };
  const Case cases[] = {
      {whole, F::kAuto, ZoneStyle::kZ, "2026-01-15T12:00:00Z"},
      {millis, F::kAuto, ZoneStyle::kZ, "2026-01-15T12:00:00.120Z"},
      {micros, F::kAuto, ZoneStyle::kZ, "2026-01-15T12:00:00.123456Z"},
      {nanos, F::kAuto, ZoneStyle::kPlusZero, "2026-01-15T12:00:00.123456789+00:00"},
      {whole, F::kAuto, ZoneStyle::kPlusZero, "2026-01-15T12:00:00+00:00"},
      {nanos, F::kNone, ZoneStyle::kZ, "2026-01-15T12:00:00Z"},
      {nanos, F::kMillis, ZoneStyle::kZ, "2026-01-15T12:00:00.123Z"},
      {nanos, F::kMicros, ZoneStyle::kZ, "2026-01-15T12:00:00.123456Z"},
      {whole, F::kNanos, ZoneStyle::kZ, "2026-01-15T12:00:00.000000000Z"},
      {*UtcDateTime::from_civil(10000, 1, 1), F::kNone, ZoneStyle::kZ, "+10000-01-01T00:00:00Z"},
      {*UtcDateTime::from_civil(-1, 12, 31), F::kNone, ZoneStyle::kZ, "-0001-12-31T00:00:00Z"},
      {*UtcDateTime::from_civil(0, 1, 1), F::kNone, ZoneStyle::kZ, "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.t, c.fraction, c.zone), c.text);
}

// The offset is subtracted to reach UTC: 23:30 at -01:45 is 25:15, so 01:15 on the next day.
// Digits past the ninth are dropped, and second 60 lands on the start of the next minute.
TEST(Rfc3339Test, ReadsZonesOffsetsAndFractions) {
  struct Case {
    std::string_view text;
    std::string_view utc;  // written back with kAuto and "Z"
  };
  const Case cases[] = {
      {"2026-01-15T12:00:00Z", "2026-01-15T12:00:00Z"},
      {"2026-01-15t12:00:00z", "2026-01-15T12:00:00Z"},
      {"2026-01-15 12:00:00Z", "2026-01-15T12:00:00Z"},
      {"2026-01-31T09:00:00+08:00", "2026-01-31T01:00:00Z"},
      {"2026-01-31T23:30:00-01:45", "2026-02-01T01:15:00Z"},
      {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},
      {"2026-01-15T12:00:00.5Z", "2026-01-15T12:00:00.500Z"},
      {"2026-01-15T12:00:00.123456789123Z", "2026-01-15T12:00:00.123456789Z"},
      {"2026-01-15T12:00:00.000001+00:00", "2026-01-15T12:00:00.000001Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00+00:01", "-0001-12-31T23:59:00Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // The message is built only on failure, so error() is not called on a parsed value.
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(format_rfc3339(*t), c.utc) << c.text;
  }
}

// The whole text must match, so one space at either end refuses it. Second 61 fails where 60
// parses in the test above, and an offset of 24 hours is too large.
TEST(Rfc3339Test, RefusesIncompleteOrImpossibleText) {
  const std::string_view bad[] = {
      "",
      "2026-01-15",
      "2026-01-15T12:00",
      "2026-01-15T12:00:00",       // no zone
      "2026-01-15T12:00:00.Z",     // empty fraction
      "2026-01-15T12:00:00+0800",  // offset without colon
      "2026-01-15T12:00:00Z ",     // trailing text
      " 2026-01-15T12:00:00Z",
      "26-01-15T12:00:00Z",
      "2026-1-15T12:00:00Z",
      "2026-02-30T12:00:00Z",  // no such day
      "2026-01-15T24:00:00Z",
      "2026-01-15T12:60:00Z",
      "2026-01-15T12:00:61Z",
      "2026-01-15T12:00:00+24:00",
      "+2026-01-15T12:00:00Z",
      "2026-01-15X12:00:00Z",
  };
  for (auto text : bad) EXPECT_FALSE(parse_rfc3339(text)) << text;
  EXPECT_EQ(parse_rfc3339("nope").error().message(), "'nope' is not an RFC 3339 date-time");
}

}  // namespace
}  // namespace quorvex::platform
