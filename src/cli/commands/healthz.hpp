// `quorvex healthz`: a credential-free probe of the server's health endpoint.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace quorvex::cli::commands::healthz {

// Probes `url` + "/healthz" (trailing "/" of `url` removed) with a total time-out; prints
// "ok ({})" on a 200 answer, fails with "unhealthy: status={} body={}" on any other.
platform::Result<void> run(const std::string& url, uint64_t timeout_secs);

}  // namespace quorvex::cli::commands::healthz
