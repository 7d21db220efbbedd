#include "cli/json_answer.hpp"

#include <fmt/format.h>

namespace quorvex::cli {

using platform::Error;
using platform::Result;
namespace http = platform::http;

Result<JsonAnswer> check_json_answer(http::Response response, std::string_view method,
                                     std::string_view url) {
  if (response.status < 200 || response.status > 299 || response.status == 204 ||
      response.body.empty()) {
    // No body to keep: the status error, or null.
    auto checked = check_response(response, method, url);
    if (!checked) return std::unexpected(checked.error());
    static constexpr std::string_view kNull = "null";
    return JsonAnswer(nullptr, *platform::view_json_exact(kNull));
  }
  auto text = std::make_unique<const std::string>(std::move(response.body));
  auto root = platform::view_json_exact(*text);
  if (!root) {
    return std::unexpected(Error(fmt::format("parse JSON response of {} {}", method, url))
                               .caused_by(root.error().message()));
  }
  return JsonAnswer(std::move(text), *root);
}

Result<JsonAnswer> fetch_json_answer(const ApiClient& client, std::string_view method,
                                     std::string_view path, const Json* body) {
  http::Client http = client.http();
  http.set_max_body(kMaxJsonAnswer);
  std::string url = client.url() + std::string(path);
  std::string text = body != nullptr ? compact_json(*body) : std::string();
  auto response =
      http.send(method, url, client.token(), body != nullptr ? "application/json" : "", text);
  if (!response) {
    // Past the answer's head, the failure is one of reading the body.
    std::string context = response.error().head_received()
                              ? fmt::format("read body of {} {}", method, url)
                              : fmt::format("{} {}", method, url);
    return std::unexpected(Error(std::move(context)).caused_by(response.error().message()));
  }
  return check_json_answer(std::move(*response), method, url);
}

}  // namespace quorvex::cli
