#include "platform/time.hpp"

#include <fmt/format.h>

namespace quorvex::platform {

// Howard Hinnant's civil-day algorithms, widened to int64 throughout.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;                                       // [0, 399]
  const int64_t mp = (static_cast<int64_t>(month) + 9) % 12;                  // March = 0
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;     // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                  // [0, 146096]
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = floor_div(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string format_rfc3339_micros(int64_t micros) {
  const int64_t per_day = 86'400'000'000;
  const int64_t days = floor_div(micros, per_day);
  int64_t rem = floor_mod(micros, per_day);
  const CivilDate d = civil_from_days(days);
  const int64_t us = rem % 1'000'000;
  rem /= 1'000'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", d.year, d.month, d.day,
                     rem / 3600, (rem / 60) % 60, rem % 60, us);
}

}  // namespace quorvex::platform
