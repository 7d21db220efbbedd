// Pieces shared by the login paths (development login and browser pairing); not for other
// commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/api_client.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"

namespace quorvex::cli::commands::auth::detail {

// An answer of the credential-free login requests: its status and its body as JSON, where a body
// that cannot be read or parsed counts as an empty object.
struct Answer {
  long status = 0;
  Json json;
};

// POST `url` with `body` as compact JSON and no Authorization. Fails with "POST {url}" (transport
// error as cause) only when no answer arrived.
platform::Result<Answer> post_json(const platform::http::Client& http, const std::string& url,
                                   const Json& body);

// The member `key` of `value` when it is a text; none otherwise.
std::optional<std::string> text_field(const Json& value, std::string_view key);

// Refuses a token holding a control character other than tab: every later request would refuse
// to send it. `what` names where it came from.
platform::Result<void> check_token(const std::string& token, std::string_view what);

}  // namespace quorvex::cli::commands::auth::detail
