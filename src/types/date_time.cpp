// Microsecond conversions of the date-time stand-in.
#include "types/date_time.hpp"

#include <limits>

namespace quorvex::types {

// Converts instants to and from whole microseconds since the epoch, flooring so that an instant 1
// ns before it gives -1 rather than 0.
int64_t date_time_to_micros(const DateTime& instant) {
  return std::chrono::floor<std::chrono::microseconds>(instant).time_since_epoch().count();
}

std::optional<DateTime> date_time_from_micros(int64_t micros) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000;
  // Past this limit the multiplication by 1000 below would overflow int64_t.
  if (micros > kLimit || micros < -kLimit) return std::nullopt;
  return DateTime(std::chrono::nanoseconds(micros * 1000));
}

DateTime date_time_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace quorvex::types
