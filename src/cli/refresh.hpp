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

}  // namespace quorvex::cli
