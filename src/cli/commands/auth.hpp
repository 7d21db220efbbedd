// Account commands: `login` (store a token, development login, browser pairing) and `whoami`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/api_client.hpp"
#include "cli/connection.hpp"
#include "cli/grammar/login.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/time.hpp"

namespace quorvex::cli::commands::auth {

// Time as the pairing poll loop sees it. The real one reads the system clock and blocks; tests
// substitute one that records the waits and moves its own time forward.
class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual platform::UtcDateTime now() = 0;
  virtual void sleep(std::chrono::seconds duration) = 0;
};

// The system's UTC clock and a blocking sleep.
PollClock& system_poll_clock();

// What a login obtained; lives only while the command runs.
struct LoginResult {
  std::string token;
  std::optional<std::string> user_id;
  std::optional<std::string> expires_at;  // the server's `expiresAt` as given
};

// GET /v1/auth/me; prints "kind={} userId={}" (or "kind={}" without a string userId).
platform::Result<void> whoami(const ConnArgs& conn);

// `quorvex login`: obtains a token in one of four ways and stores it with the URL in the settings
// file (or prints it as `export` lines with --no-save), then picks a workspace when there is
// exactly one. `clock` paces browser pairing.
platform::Result<void> login(const grammar::login::LoginArgs& args,
                             PollClock& clock = system_poll_clock());

// POST {url}/v1/auth:login {ttlSeconds, userId} without credentials.
platform::Result<LoginResult> dev_login(const platform::http::Client& http, const std::string& url,
                                        const std::string& user_id,
                                        std::optional<std::uint64_t> ttl_seconds);

// Browser pairing against `url`: asks for a one-time code, shows it, opens the approval page
// (unless `no_browser`) and polls until it is approved, denied or expires.
platform::Result<LoginResult> browser_pairing(const platform::http::Client& http,
                                              const std::string& url, bool no_browser,
                                              PollClock& clock);

// The --no-save output: only the two `export` lines go to standard output.
void print_unsaved_session(const std::string& url, const std::string& token,
                           const std::optional<std::string>& expiry);

// The program that opens a URL in the user's browser on this system.
std::string_view browser_opener();

// Starts the browser opener with `url` as its only argument and does not wait. Only an http or
// https URL without control characters is handed over; anything else is refused unopened.
// Fails with "spawn {opener}" (system error as cause) when the opener cannot be started.
platform::Result<void> open_browser(const std::string& url);

// (id, name) of each element of a workspace listing's `items` that has a text `id`, in order;
// the name is "" unless a text.
std::vector<std::pair<std::string, std::string>> id_name_pairs(const Json& items);

}  // namespace quorvex::cli::commands::auth
