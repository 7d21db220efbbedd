// Opportunistic renewal of a session token that expires within the next 30 minutes. Silent:
// every failure leaves the settings file as it was and the command runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvex::cli {

// Renews the stored session when due; never fails, prints and logs nothing.
void refresh_session();

// Nanoseconds since the Unix epoch of an RFC 3339 date-time with offset, or none.
std::optional<std::pair<int64_t, int32_t>> parse_rfc3339(std::string_view text);

}  // namespace quorvex::cli
