// UTC civil date and time over the whole signed 64-bit microsecond range, and RFC 3339 text.
// Day arithmetic is plain int64 with floor division, so instants before 1970 round toward the past.
#pragma once

#include <cstdint>
#include <string>

namespace quorvex::platform {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

// Floor division and modulo (the remainder takes the divisor's sign).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" of microseconds since the Unix epoch (logging time stamps).
std::string format_rfc3339_micros(int64_t micros);

}  // namespace quorvex::platform
