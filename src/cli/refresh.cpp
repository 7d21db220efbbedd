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

bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, int64_t m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// Seconds since the epoch and the nanosecond part, for "YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM)".
std::optional<std::pair<int64_t, int32_t>> parse_rfc3339(std::string_view s) {
  int64_t year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = kNanos / 10;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int64_t oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  int64_t days =
      platform::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return std::pair<int64_t, int32_t>{secs, static_cast<int32_t>(nanos)};
}

void refresh_session() {
  auto loaded = load_config();
  if (!loaded) return;
  Config config = std::move(*loaded);
  if (env_non_blank("QUORVEX_TOKEN")) return;
  if (!config.url || !config.token || !config.expires_at) return;
  if (!config.token->starts_with("ses_")) return;
  auto expiry = parse_rfc3339(*config.expires_at);
  if (!expiry) return;

  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  int64_t left_secs = expiry->first - platform::floor_div(now_ns, kNanos);
  // Far-off or long-past expiries are decided on seconds alone, before nanoseconds could overflow.
  if (left_secs < -1 || left_secs > kWindowSecs + 1) return;
  int64_t left_ns = left_secs * kNanos + expiry->second - platform::floor_mod(now_ns, kNanos);
  if (left_ns <= 0 || left_ns > kWindowSecs * kNanos) return;

  platform::http::Client client(kRefreshTimeoutSecs);
  std::string url = strip_trailing_slashes(*config.url) + "/v1/auth:refresh";
  auto response = client.send("POST", url, *config.token);
  if (!response || response->status < 200 || response->status > 299) return;
  auto answer = parse_json(response->body);
  if (!answer || !answer->is_object()) return;
  auto access = answer->find("accessToken");
  auto expires = answer->find("expiresAt");
  if (access == answer->end() || !access->is_string() || expires == answer->end() ||
      !expires->is_string()) {
    return;
  }
  config.token = access->get<std::string>();
  config.expires_at = expires->get<std::string>();
  if (auto user = answer->find("userId"); user != answer->end() && user->is_string()) {
    config.user_id = user->get<std::string>();
  }
  (void)save_config(config);
}

}  // namespace quorvex::cli
