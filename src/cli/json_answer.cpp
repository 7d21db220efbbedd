/*
 * Sends one API request and keeps the answer as its own text plus a view into it, so no tree of
 * values is built. fetch_json_answer does it in one call: build the request, read at most
 * kMaxJsonAnswer bytes, reject a status outside 200-299, then check the body. The POST route
 * splits this, post_accepted stopping after the status and check_accepted checking the body, and
 * post_json_answer joins the two. Both routes end in answer_of, which decides what counts as null.
 */
#include "cli/json_answer.hpp"

#include <fmt/format.h>

namespace quorvex::cli {

using platform::Error;
using platform::Result;
namespace http = platform::http;

std::expected<JsonAnswer, platform::JsonError> JsonAnswer::check(http::AnswerBytes body) {
  auto root = platform::view_json_exact(body.view());
  if (!root) return std::unexpected(root.error());
  // The view in root points into the bytes of body, so it stays good only because moving
  // AnswerBytes leaves those bytes in place.
  return JsonAnswer(std::move(body), *root);
}

JsonAnswer JsonAnswer::null() {
  static constexpr std::string_view kNull = "null";
  // The view reads kNull, not the empty AnswerBytes beside it, so that text must be static to
  // outlive the JsonAnswer returned.
  return JsonAnswer(http::AnswerBytes(), *platform::view_json_exact(kNull));
}

namespace {

// The checked answer of a 2xx `status`: null for 204 or an empty body, else `body` as one JSON
// document ("parse JSON response of {method} {url}").
Result<JsonAnswer> answer_of(long status, http::AnswerBytes body, std::string_view method,
                             std::string_view url) {
  // Tested before the check because an empty text is no JSON document and would come back as a
  // parse error.
  if (status == 204 || body.empty()) return JsonAnswer::null();
  auto checked = JsonAnswer::check(std::move(body));
  if (!checked) {
    return std::unexpected(Error(fmt::format("parse JSON response of {} {}", method, url))
                               .caused_by(checked.error().message()));
  }
  return std::move(*checked);
}

}  // namespace

Result<JsonAnswer> fetch_json_answer(const ApiClient& client, std::string_view method,
                                     std::string_view path, const Json* body,
                                     std::string_view lost) {
  http::StreamRequest request;
  request.method = std::string(method);
  request.url = client.url() + std::string(path);
  request.bearer = client.token();
  if (body != nullptr) {
    request.content_type = "application/json";
    request.body = compact_json(*body);
  }
  auto answer = http::receive_whole(client.http(), request, kMaxJsonAnswer);
  if (!answer) {
    // Past the answer's head, the failure is one of reading the body.
    std::string context = answer.error().head_received()
                              ? fmt::format("read body of {} {}", method, request.url)
                              : fmt::format("{} {}", method, request.url);
    Error failed = Error(std::move(context)).caused_by(answer.error().message());
    // Added last so that it stands outermost, and only when answer_lost holds: a request that
    // never went out whole needs no such note.
    if (!lost.empty() && answer_lost(answer.error())) {
      failed = std::move(failed).context(std::string(lost));
    }
    return std::unexpected(std::move(failed));
  }
  const long status = answer->status;
  if (status < 200 || status > 299) {
    return std::unexpected(
        Error(fmt::format("{} {} failed: status={} body={}", method, request.url,
                          http::status_text(status), terminal_safe_line(answer->error_body))));
  }
  auto checked = answer_of(status, std::move(answer->body), method, request.url);
  // A 2xx status has arrived by now, so lost applies to any failure here without asking
  // answer_lost.
  if (!checked && !lost.empty()) return std::unexpected(checked.error().context(std::string(lost)));
  return checked;
}

Result<AcceptedPost> post_accepted(const ApiClient& client, std::string_view path, const Json& body,
                                   std::string_view lost) {
  http::Response response = QX_TRY(client.send("POST", path, &body, lost));
  std::string url = client.url() + std::string(path);
  QX_TRY_VOID(check_status(response, "POST", url));
  return AcceptedPost{response.status, std::move(response.body), std::move(url)};
}

Result<JsonAnswer> check_accepted(AcceptedPost&& post) {
  return answer_of(post.status, std::move(post.body), "POST", post.url);
}

Result<JsonAnswer> post_json_answer(const ApiClient& client, std::string_view path,
                                    const Json& body) {
  return check_accepted(QX_TRY(post_accepted(client, path, body)));
}

}  // namespace quorvex::cli
