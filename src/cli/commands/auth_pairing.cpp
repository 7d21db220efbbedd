// Browser pairing: a one-time code from the server, the approval page in the browser, and a poll
// loop until someone approves it.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "cli/commands/auth.hpp"
#include "cli/commands/auth_detail.hpp"
#include "cli/env.hpp"
#include "cli/terminal_text.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"

namespace quorvex::cli::commands::auth {
namespace {

using platform::Error;
using platform::Result;
namespace http = platform::http;

// Used when the start answer names no usable interval.
constexpr int64_t kDefaultIntervalSecs = 4;
// A longer wait is cut to this, so that no interval overflows the sleep (which would then return
// at once and poll in a busy loop).
constexpr int64_t kMaxIntervalSecs = 3600;
// Fifteen minutes, used when the start answer gives no readable expiry.
constexpr int64_t kDefaultWindowSecs = 900;
// Output of `hostname` beyond this many bytes counts as truncated, and `host_name` then discards
// it whole.
constexpr size_t kMaxHostnameOutput = 4096;

// The pairing code reads the time and waits only through PollClock, so a caller can pass another
// clock and run the loop without real waiting. Wall-clock time is needed here because the server's
// `expiresAt` is a calendar moment.
class SystemPollClock final : public PollClock {
 public:
  platform::UtcDateTime now() override { return platform::UtcDateTime::now(); }
  void sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

// Tries the environment first, then the `hostname` program, and ends with a fixed text, so that a
// missing name does not stop the login. The program's output has to be complete, non-blank and
// valid UTF-8, since the name is sent inside a JSON body.
std::string host_name() {
  if (auto host = env_non_blank("HOSTNAME")) return *host;
  auto ran = platform::process::run({"hostname"}, {.max_output = kMaxHostnameOutput});
  if (ran && ran->success() && !ran->truncated && is_valid_utf8(ran->output) &&
      !is_blank(ran->output)) {
    // The program ends its output with a newline, which must not get into the client name.
    return std::string(trim_white_space(ran->output));
  }
  return "unknown host";
}

std::string client_name() {
  std::string host = host_name();
  if (auto user = env_non_blank("USER")) return fmt::format("quorvex CLI · {} · {}", host, *user);
  return fmt::format("quorvex CLI · {}", host);
}

// `intervalSeconds` when a non-negative integer (0 counts as 1, capped); otherwise 4 seconds.
std::chrono::seconds poll_interval(const Json& answer) {
  int64_t secs = kDefaultIntervalSecs;
  // A non-object answer has no members to search, so the object test is repeated before the
  // iterator is read.
  auto it = answer.is_object() ? answer.find("intervalSeconds") : answer.end();
  if (answer.is_object() && it != answer.end()) {
    if (auto u = platform::json_uint64(*it)) {
      // The cap is applied while the value is still unsigned, so a huge number cannot turn
      // negative in the cast. For example, 10000 becomes 3600 and 0 becomes 1.
      secs = std::max<int64_t>(static_cast<int64_t>(std::min<uint64_t>(*u, kMaxIntervalSecs)), 1);
    }
  }
  return std::chrono::seconds(secs);
}

// `expiresAt` when RFC 3339 text; otherwise 900 seconds from now. Compared in UTC.
platform::UtcDateTime poll_deadline(const Json& answer, PollClock& clock) {
  if (auto text = detail::text_field(answer, "expiresAt")) {
    // A text that does not parse falls through to the default window, as a missing one does.
    if (auto at = platform::parse_rfc3339(*text)) return *at;
  }
  platform::UtcDateTime now = clock.now();
  auto later =
      platform::UtcDateTime::from_unix(now.unix_seconds() + kDefaultWindowSecs, now.nanos());
  // If the later moment cannot be represented, the deadline is now, and the poll loop times out at
  // its first check.
  return later ? *later : now;
}

// Serves both the local deadline and the server's "expired". The code came from the server, so it
// is made fit for the terminal first.
Error timed_out(const std::string& user_code) {
  return Error(fmt::format("sign-in timed out (nobody approved {}). Run `quorvex login` again.",
                           terminal_safe_line(user_code)));
}

bool is_http_url(std::string_view url) {
  auto starts_with_ci = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_ci("http://") || starts_with_ci("https://");
}

}  // namespace

PollClock& system_poll_clock() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for every caller.
  static SystemPollClock clock;
  return clock;
}

std::string_view browser_opener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

Result<void> open_browser(const std::string& url) {
  // The link comes from the server: only a plain web address is handed to the opener, which
  // would otherwise launch whatever handler another scheme (file:, a custom one) names.
  if (!is_http_url(url) || terminal_safe_line(url) != url) {
    return std::unexpected(Error("the link is not a plain http(s) URL"));
  }
  auto started = platform::process::spawn_detached({std::string(browser_opener()), url});
  if (!started) {
    return std::unexpected(
        Error(fmt::format("spawn {}", browser_opener())).caused_by(started.error().message()));
  }
  return {};
}

Result<LoginResult> browser_pairing(const http::Client& client, const std::string& url,
                                    bool no_browser, PollClock& clock) {
  detail::Answer start = QX_TRY(
      detail::post_json(client, url + "/v1/auth/cli:start", {{"clientName", client_name()}}));
  if (start.status < 200 || start.status > 299) {
    if (start.status == 404) {
      return std::unexpected(Error(fmt::format(
          "{0} does not serve browser pairing (it predates `/v1/auth/cli:start`). Use `quorvex "
          "login --url {0} --token <tok>`, or `--new-dev-user` on a local dev server.",
          url)));
    }
    return std::unexpected(
        Error(fmt::format("could not start sign-in: status={} body={}",
                          http::status_text(start.status), compact_json(start.json))));
  }
  // The values are stored in the order of `names`, and the binding below names them by position.
  // Change both together, or a value ends up under the wrong name.
  std::string fields[4];
  const char* names[4] = {"loginId", "pollSecret", "userCode", "verifyUrl"};
  for (int i = 0; i < 4; ++i) {
    auto value = detail::text_field(start.json, names[i]);
    if (!value) return std::unexpected(Error(fmt::format("start missing {}", names[i])));
    fields[i] = std::move(*value);
  }
  const auto& [login_id, poll_secret, user_code, verify_url] = fields;
  const std::chrono::seconds interval = poll_interval(start.json);
  // Fixed before the browser opens, so the time the user spends there counts against the window.
  const platform::UtcDateTime deadline = poll_deadline(start.json, clock);

  print_err(
      fmt::format("\n  🔐 Sign in to quorvex\n  Opening: {}\n  Confirm this code matches: {}\n\n",
                  terminal_safe_line(verify_url), terminal_safe_line(user_code)));
  if (no_browser) {
    print_err("  (--no-browser: open the link above yourself)\n");
  } else if (auto opened = open_browser(verify_url); !opened) {
    print_err(fmt::format("  (couldn't open a browser: {} — open the link above yourself)\n",
                          opened.error().message()));
  }
  print_err("  Waiting for approval");

  const Json poll_body = {{"loginId", login_id}, {"pollSecret", poll_secret}};
  while (true) {
    // Checked before each wait, so the last poll can come at or after the deadline. With 900 and 4
    // seconds, and requests taking no time, the check at 896 still passes, a poll follows at 900,
    // and the next check ends the loop.
    if (clock.now() >= deadline) {
      print_err("\n");
      return std::unexpected(timed_out(user_code));
    }
    clock.sleep(interval);
    print_err(".");
    auto polled = detail::post_json(client, url + "/v1/auth/cli:poll", poll_body);
    // A request without an answer counts as not yet approved, so a short network failure does not
    // end the login. The deadline bounds these retries.
    if (!polled) continue;
    // The decision rests on this text alone, not on the HTTP status. Any value other than the
    // three below means another round.
    std::string status = string_field(polled->json, "status", "");
    if (status == "approved") {
      print_err("\n");
      auto key = detail::text_field(polled->json, "apiKey");
      // An approval without a key ends the login instead of polling on.
      if (!key) return std::unexpected(Error("approval carried no apiKey"));
      QX_TRY_VOID(detail::check_token(*key, "the approval's apiKey"));
      // The user id may be absent without failing the login.
      return LoginResult{std::move(*key), detail::text_field(polled->json, "userId"), std::nullopt};
    }
    if (status == "denied") {
      print_err("\n");
      return std::unexpected(Error("sign-in refused in the browser — nothing was granted"));
    }
    if (status == "expired") {
      print_err("\n");
      return std::unexpected(timed_out(user_code));
    }
  }
}

}  // namespace quorvex::cli::commands::auth
