// The UTC instant held by date cells, references and the clock, and its conversions to the
// microsecond count of the exchange form.
// STAND-IN: until the platform's instant type lands this is the standard library's nanosecond
// system time (years 1677 to 2262); only this header and its source change when it does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvex::types {

using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Microseconds since 1970-01-01T00:00:00Z, rounded toward the past.
int64_t date_time_to_micros(const DateTime& instant);
// The instant of a microsecond count; nothing when it lies outside the representable range.
std::optional<DateTime> date_time_from_micros(int64_t micros);
// The system's real-time clock.
DateTime date_time_now();

}  // namespace quorvex::types
