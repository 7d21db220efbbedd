/*
 * Sends a single GET without a token to the health endpoint and turns the outcome into an ok line
 * or an error, with 200 as the only healthy status.
 */
#include "cli/commands/healthz.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/connection.hpp"
#include "cli/env.hpp"
#include "cli/terminal_text.hpp"
#include "platform/http.hpp"

namespace quorvex::cli::commands::healthz {

platform::Result<void> run(const std::string& url, uint64_t timeout_secs) {
  std::string probe = strip_trailing_slashes(url) + "/healthz";
  platform::http::Client client(timeout_secs);
  auto response = client.send("GET", probe);
  if (!response && response.error().head_received()) {
    // A body that cannot be read is shown as empty; the status decides.
    response = platform::http::Response{response.error().status(), {}};
  }
  // What is left as a failure here never got a response head, so there is no status to report and
  // the cause is given instead.
  if (!response) {
    return std::unexpected(
        platform::Error(fmt::format("GET {}", probe)).caused_by(response.error().message()));
  }
  if (response->status != 200) {
    return std::unexpected(platform::Error(
        fmt::format("unhealthy: status={} body={}", platform::http::status_text(response->status),
                    terminal_safe_line(response->body.view()))));
  }
  // A URL can carry a password, so this line prints it redacted.
  print_out(fmt::format("ok ({})\n", platform::http::redact_url_passwords(probe)));
  return {};
}

}  // namespace quorvex::cli::commands::healthz
