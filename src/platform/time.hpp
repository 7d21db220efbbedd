// UTC civil date and time over the whole signed 64-bit microsecond range, and RFC 3339 text.
// Day arithmetic is plain int64 with floor division, so instants before 1970 round toward the past.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorvex::platform {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Floor division and modulo (the remainder takes the divisor's sign).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil-day algorithm,
// widened to int64 with floor division), and back.
constexpr int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;                                    // [0, 399]
  const int64_t mp = (static_cast<int64_t>(month) + 9) % 12;               // March = 0
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;               // [0, 146096]
  return era * 146097 + doe - 719468;
}
CivilDate civil_from_days(int64_t days);

constexpr bool is_leap_year(int64_t year) {
  return floor_mod(year, 4) == 0 && (floor_mod(year, 100) != 0 || floor_mod(year, 400) == 0);
}
// 28..31; 0 for a month outside 1..12.
unsigned days_in_month(int64_t year, unsigned month);

// Why an instant could not be built or read. `message()` is the display text.
class TimeError {
 public:
  enum class Kind {
    kOutOfRange,  // outside the years -262143..262142
    kInvalid,     // a calendar field or time of day that does not exist
    kSyntax,      // text that is not in the expected form
  };

  TimeError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// A UTC instant at nanosecond resolution, held as whole seconds since 1970-01-01T00:00:00Z
// (floor, so instants before 1970 have negative seconds) and the nanoseconds past that second.
// Always lies within the legal range of stored dates: the days of the years -262143 to 262142 of
// the proleptic Gregorian calendar, from -262143-01-01T00:00:00Z to
// 262142-12-31T23:59:59.999999999Z. Every legal instant has a signed 64-bit microsecond count.
// A plain value, copied freely.
class UtcDateTime {
 public:
  // Microsecond counts of the first and last legal instants, -262143-01-01T00:00:00Z and
  // 262142-12-31T23:59:59.999999Z.
  static constexpr int64_t kMinMicros = -8'334'601'228'800'000'000;
  static constexpr int64_t kMaxMicros = 8'210'266'876'799'999'999;
  static constexpr int64_t kMinSeconds = -8'334'601'228'800;
  static constexpr int64_t kMaxSeconds = 8'210'266'876'799;
  static_assert(kMinSeconds == days_from_civil(-262143, 1, 1) * 86'400);
  static_assert(kMaxSeconds == days_from_civil(262143, 1, 1) * 86'400 - 1);
  static_assert(kMinMicros == kMinSeconds * 1'000'000);
  static_assert(kMaxMicros == kMaxSeconds * 1'000'000 + 999'999);

  // The epoch.
  constexpr UtcDateTime() = default;

  // The instant `micros` microseconds after the epoch, split by floor division (-1 is
  // 1969-12-31T23:59:59.999999Z). Outside the legal range fails with
  // "value is not a legal timestamp: {micros}".
  static std::expected<UtcDateTime, TimeError> from_unix_micros(int64_t micros);
  // Whole seconds since the epoch and nanoseconds (0..999,999,999) past them.
  static std::expected<UtcDateTime, TimeError> from_unix(int64_t seconds, uint32_t nanos);
  // A calendar date and time of day in UTC; every field and the legal range are checked.
  static std::expected<UtcDateTime, TimeError> from_civil(int64_t year, unsigned month,
                                                          unsigned day, unsigned hour = 0,
                                                          unsigned minute = 0, unsigned second = 0,
                                                          uint32_t nanos = 0);
  // The system's real-time clock.
  static UtcDateTime now();

  int64_t unix_seconds() const { return seconds_; }
  uint32_t nanos() const { return nanos_; }
  // Microseconds since the epoch, rounded toward the past (sub-microsecond digits dropped).
  int64_t unix_micros() const { return seconds_ * 1'000'000 + nanos_ / 1'000; }

  int64_t days_since_epoch() const { return floor_div(seconds_, 86'400); }
  uint32_t second_of_day() const { return static_cast<uint32_t>(floor_mod(seconds_, 86'400)); }
  CivilDate date() const { return civil_from_days(days_since_epoch()); }
  unsigned hour() const { return second_of_day() / 3600; }
  unsigned minute() const { return second_of_day() / 60 % 60; }
  unsigned second() const { return second_of_day() % 60; }

  friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;

 private:
  constexpr UtcDateTime(int64_t seconds, uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}

  int64_t seconds_ = 0;
  uint32_t nanos_ = 0;
};

// How `format_rfc3339` writes the fraction of a second.
enum class SecondsFraction {
  kNone,    // whole seconds, the fraction dropped
  kAuto,    // 3, 6 or 9 digits, the fewest that hold it exactly; none when it is zero
  kMillis,  // always 3 digits (truncated)
  kMicros,  // always 6 digits (truncated)
  kNanos,   // always 9 digits
};

// How `format_rfc3339` writes the UTC zone.
enum class ZoneStyle {
  kZ,         // "Z"
  kPlusZero,  // "+00:00"
};

// "YYYY-MM-DDTHH:MM:SS[.f]Z" (or "+00:00"). Years outside 0..9999 are written with their sign and
// at least four digits ("+10000", "-0001").
std::string format_rfc3339(const UtcDateTime& t, SecondsFraction fraction = SecondsFraction::kAuto,
                           ZoneStyle zone = ZoneStyle::kZ);
// "YYYY-MM-DDTHH:MM:SS.ffffffZ" of microseconds since the Unix epoch (logging time stamps); a
// count outside the legal range is written as the nearest end of the range.
std::string format_rfc3339_micros(int64_t micros);

// Reads an RFC 3339 date-time with its zone: "YYYY-MM-DD", "T" (or "t" or a blank),
// "HH:MM:SS", an optional fraction of one or more digits (beyond nine digits truncated), then
// "Z", "z" or a numeric offset "+HH:MM"/"-HH:MM"; converted to UTC. A leap second (:60) is read as
// the first second of the next minute. The whole text must be the date-time.
std::expected<UtcDateTime, TimeError> parse_rfc3339(std::string_view text);

}  // namespace quorvex::platform

template <>
struct std::hash<quorvex::platform::UtcDateTime> {
  std::size_t operator()(const quorvex::platform::UtcDateTime& t) const {
    const uint64_t s = static_cast<uint64_t>(t.unix_seconds());
    return static_cast<std::size_t>((s * 0x9E37'79B9'7F4A'7C15ull) ^ t.nanos());
  }
};
