// The authenticated client of the server's JSON API, and the small output helpers every client
// command shares (`percent_encode`, `write_output`, JSON answer parsing).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/connection.hpp"
#include "cli/terminal_text.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"

namespace quorvex::cli {

using Json = nlohmann::json;

// Built once per command from its connection flags and dropped when the command ends. Requests
// run one after another; the client holds no state that changes between them.
class ApiClient {
 public:
  // Resolves the connection, refuses a missing token or one that holds a control byte, and
  // configures the time-out and the `x-quorvex-task` header.
  static platform::Result<ApiClient> from_args(const ConnArgs& flags);

  // Each sends base URL + `path` (the path goes on the wire as given: callers encode segments
  // with `percent_encode`) and returns the answer's JSON (null for 204 or an empty body).
  platform::Result<Json> get(std::string_view path) const;
  platform::Result<Json> post(std::string_view path, const Json& body) const;
  platform::Result<Json> patch(std::string_view path, const Json& body) const;
  // DELETE reads no body on success.
  platform::Result<void> del(std::string_view path) const;
  // The request of `get`/`post`/`patch` (`body` null for none), with their transport messages;
  // the answer's status and body are not looked at. `lost`, when not empty, is the outermost
  // context of a failure after the request went out whole (`answer_lost`): for a request that
  // changes what the server holds, so that such a failure says what the server may hold.
  platform::Result<platform::http::Response> send(std::string_view method, std::string_view path,
                                                  const Json* body,
                                                  std::string_view lost = {}) const;

  // The workspace id, or the "no workspace selected" error.
  platform::Result<std::string> require_workspace() const;

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  const std::optional<std::string>& workspace() const { return workspace_; }
  // The configured HTTP client (time-out, default headers) for requests of other media types.
  const platform::http::Client& http() const { return http_; }

 private:
  ApiClient(std::string url, std::string token, std::optional<std::string> workspace,
            platform::http::Client http)
      : url_(std::move(url)),
        token_(std::move(token)),
        workspace_(std::move(workspace)),
        http_(std::move(http)) {}

  std::string url_;
  std::string token_;
  std::optional<std::string> workspace_;
  platform::http::Client http_;
};

// A status outside 200-299 fails with "{method} {url} failed: status={code reason} body={text}"
// (the body kept on one line).
// Whether a request that failed with `error` may have been acted on by the server: it went out
// whole and no head came back (a time-out, a dropped connection), or a 2xx head came whose body
// could not be read. A refused connection, or an answer of another status, holds nothing.
bool answer_lost(const platform::http::HttpError& error);

platform::Result<void> check_status(const platform::http::Response& response,
                                    std::string_view method, std::string_view url);

// Turns an answer into JSON: `check_status`; 204 or an empty body is null; any other body must
// parse as JSON ("parse JSON response of {method} {url}").
platform::Result<Json> check_response(const platform::http::Response& response,
                                      std::string_view method, std::string_view url);

// Parses one JSON document with a nesting limit, every number kept as its text so that it is
// shown, saved and sent back as written; the error is the parser's message.
std::expected<Json, std::string> parse_json(std::string_view text);

// Compact JSON text of a value (request bodies); invalid UTF-8 is replaced, never thrown.
std::string compact_json(const Json& value);

// Two-space indented JSON text of a value, without a final newline.
std::string pretty_json(const Json& value);

// ASCII letters, digits and "-._~" kept; every other byte as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// Prints `value` as pretty JSON: to the file at `out` (exact bytes, then "wrote {} ({} bytes)"
// on standard error), or with a final newline to standard output.
platform::Result<void> write_output(const Json& value,
                                    const std::optional<std::filesystem::path>& out);

// The member `key` of `value` when `value` is an object and the member a string; else `fallback`.
// Printing a malformed answer never fails.
std::string string_field(const Json& value, std::string_view key, std::string_view fallback);

}  // namespace quorvex::cli
