#include "cli/refresh.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "cli/api_client.hpp"
#include "cli/config.hpp"
#include "cli/connection.hpp"
#include "cli/env.hpp"
#include "platform/http.hpp"
#include "platform/time.hpp"

namespace quorvex::cli {
namespace {

constexpr int64_t kWindowSecs = 1800;
constexpr int64_t kNanos = 1'000'000'000;
constexpr uint64_t kRefreshTimeoutSecs = 15;

}  // namespace

void refresh_session() {
  auto loaded = load_config();
  if (!loaded) return;
  Config config = std::move(*loaded);
  if (env_non_blank("QUORVEX_TOKEN")) return;
  if (!config.url || !config.token || !config.expires_at) return;
  if (!config.token->starts_with("ses_")) return;
  auto expiry = platform::parse_rfc3339(*config.expires_at);
  if (!expiry) return;

  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  int64_t left_secs = expiry->unix_seconds() - platform::floor_div(now_ns, kNanos);
  // Far-off or long-past expiries are decided on seconds alone, before nanoseconds could overflow.
  if (left_secs < -1 || left_secs > kWindowSecs + 1) return;
  int64_t left_ns = left_secs * kNanos + static_cast<int64_t>(expiry->nanos()) -
                    platform::floor_mod(now_ns, kNanos);
  if (left_ns <= 0 || left_ns > kWindowSecs * kNanos) return;

  platform::http::Client client(kRefreshTimeoutSecs);
  std::string url = strip_trailing_slashes(*config.url) + "/v1/auth:refresh";
  auto response = client.send("POST", url, *config.token);
  if (!response || response->status < 200 || response->status > 299) return;
  auto answer = parse_json(response->body.view());
  if (!answer || !answer->is_object()) return;
  auto access = answer->find("accessToken");
  auto expires = answer->find("expiresAt");
  if (access == answer->end() || !access->is_string() || expires == answer->end() ||
      !expires->is_string()) {
    return;
  }
  // A token with a line break or another control character could never be sent again; keeping
  // it would lock the user out until the next login. The old token stays instead.
  if (platform::http::has_control_byte(access->get_ref<const std::string&>())) return;
  config.token = access->get<std::string>();
  config.expires_at = expires->get<std::string>();
  if (auto user = answer->find("userId"); user != answer->end() && user->is_string()) {
    config.user_id = user->get<std::string>();
  }
  (void)save_config(config);
}

}  // namespace quorvex::cli
