/*
 * Helpers that the login steps share for sending a JSON request, reading text out of an answer and
 * refusing unusable tokens.
 */
#include "cli/commands/auth_detail.hpp"

#include <fmt/format.h>

namespace quorvex::cli::commands::auth::detail {

// Fails only when no response head arrived. Otherwise the caller gets the status and must judge it
// itself, with an empty object standing in for a body that is not valid JSON.
platform::Result<Answer> post_json(const platform::http::Client& http, const std::string& url,
                                   const Json& body) {
  auto response = http.send("POST", url, {}, "application/json", compact_json(body));
  Answer answer;
  if (response) {
    answer.status = response->status;
    auto parsed = parse_json(response->body.view());
    answer.json = parsed ? std::move(*parsed) : Json::object();
  } else if (response.error().head_received()) {
    // The head arrived but the body did not: an unreadable body counts as an empty one.
    answer.status = response.error().status();
    answer.json = Json::object();
  } else {
    return std::unexpected(
        platform::Error(fmt::format("POST {}", url)).caused_by(response.error().message()));
  }
  return answer;
}

// A missing key, a value of another type and a non-object all give nullopt, so callers need no
// type checks; an empty string still counts as present.
std::optional<std::string> text_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// `what` opens the error message, so it should name the token's source. An empty token passes,
// since only control bytes are looked for.
platform::Result<void> check_token(const std::string& token, std::string_view what) {
  if (!platform::http::has_control_byte(token)) return {};
  return std::unexpected(platform::Error(
      fmt::format("{} holds a line break or another control character; it cannot be used as a "
                  "token, so nothing was saved",
                  what)));
}

}  // namespace quorvex::cli::commands::auth::detail
