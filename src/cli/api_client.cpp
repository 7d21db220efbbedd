/*
 * Sends authenticated JSON requests to the server, turns the answers into values or errors, and
 * prints results for the commands. ApiClient::from_args resolves the connection and builds the
 * client; get, post and patch pass through send for the transport and then through check_response,
 * which tests the status before it parses the body. del calls the HTTP client directly, because it
 * can do without a body. Both forms of write_output end in write_pretty, which picks standard
 * output or a file.
 */
#include "cli/api_client.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "cli/env.hpp"
#include "cli/json_answer.hpp"
#include "cli/terminal_text.hpp"
#include "platform/fs_stream.hpp"
#include "platform/json.hpp"

namespace quorvex::cli {
using platform::Error;
using platform::Result;
namespace http = platform::http;

namespace {

constexpr const char* kNoToken =
    "no token configured. Run `quorvex login --user-id <usr_...>` (dev) or `quorvex login "
    "--token <tok>`, or set QUORVEX_TOKEN.";
// Names the places a token can come from, but does not print the token itself.
constexpr const char* kBadToken =
    "the configured token holds a line break or another control character; it cannot be sent. "
    "Check --token, QUORVEX_TOKEN and the settings file.";
constexpr const char* kNoWorkspace =
    "no workspace selected. Run `quorvex workspace use <ws_...>` or pass --workspace / set "
    "QUORVEX_WORKSPACE.";

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  auto parsed = platform::read_json_exact(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return std::move(*parsed);
}

std::string compact_json(const Json& value) { return platform::write_json_compact(value); }

std::string pretty_json(const Json& value) { return platform::write_json_pretty(value); }

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast keeps c >> 4 within 0
    // to 15, the valid indexes of kHex.
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High half first: a slash, 0x2F, gives 2 and 15, hence "%2F". For that reason callers
      // encode each segment and not a whole path.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string string_field(const Json& value, std::string_view key, std::string_view fallback) {
  if (value.is_object()) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

namespace {

// Where `write_output` puts the pretty text that `produce` hands to its sink in pieces.
Result<void> write_pretty(const std::function<void(const platform::JsonSink&)>& produce,
                          const std::optional<std::filesystem::path>& out,
                          platform::fs::CheckedDestination checked = {}) {
  // No write error is returned from this branch; program_main flushes and checks standard output
  // after the command.
  if (!out) {
    produce([](std::string_view piece) { print_raw_out(piece); });
    print_raw_out("\n");
    return {};
  }
  // Replaced whole, never truncated first: a failed write or a redirect of the same file keeps
  // what was there; a descriptor or a device is written in place.
  auto failed = [&](const platform::IoError& e) {
    return std::unexpected(Error(fmt::format("write {}", out->string())).caused_by(e.message()));
  };
  auto file = platform::fs::StreamedFile::open(*out, platform::fs::ReplaceOptions::named_by_user(),
                                               std::move(checked));
  if (!file) return failed(file.error().error);
  // The sink returns nothing and so cannot stop `produce`: the first error is kept here and the
  // pieces after it are dropped.
  std::optional<platform::IoError> refused;
  std::size_t written = 0;
  produce([&](std::string_view piece) {
    if (refused) return;
    if (auto w = file->write(piece); !w) {
      refused = w.error();
    } else {
      written += piece.size();
    }
  });
  // Must come before the commit, which would otherwise put a cut-off text in place of the old
  // file.
  if (refused) return failed(*refused);
  auto committed = file->commit();
  if (!committed) return failed(committed.error().error);
  warn_unconfirmed(*committed);
  // The count is that of the JSON text alone, since a file gets no final newline, unlike standard
  // output.
  print_err(fmt::format("wrote {} ({} bytes)\n", out->string(), written));
  return {};
}

}  // namespace

Result<void> write_output(const Json& value, const std::optional<std::filesystem::path>& out) {
  const std::string text = pretty_json(value);
  return write_pretty([&](const platform::JsonSink& sink) { sink(text); }, out);
}

// Hands the text on piece by piece, where the overload above first builds it whole. `checked`
// matters only when `out` names a file.
Result<void> write_output(const platform::JsonView& value,
                          const std::optional<std::filesystem::path>& out,
                          platform::fs::CheckedDestination checked) {
  return write_pretty(
      [&](const platform::JsonSink& sink) { platform::write_json_pretty(value, sink); }, out,
      std::move(checked));
}

Result<void> check_status(const http::Response& response, std::string_view method,
                          std::string_view url) {
  // A redirect status that gets this far, such as 302, counts as a failure too.
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(Error(fmt::format("{} {} failed: status={} body={}", method, url,
                                             http::status_text(response.status),
                                             terminal_safe_line(response.body.view()))));
  }
  return {};
}

Result<Json> check_response(const http::Response& response, std::string_view method,
                            std::string_view url) {
  // The status comes first because an error answer need not be JSON; parsing it first would hide
  // the status and body behind a parse error.
  QX_TRY_VOID(check_status(response, method, url));
  // Only a body of zero bytes counts as empty; one holding just spaces goes to the parser.
  if (response.status == 204 || response.body.empty()) return Json(nullptr);
  auto parsed = parse_json(response.body.view());
  if (!parsed) {
    return std::unexpected(
        Error(fmt::format("parse JSON response of {} {}", method, url)).caused_by(parsed.error()));
  }
  return std::move(*parsed);
}

Result<ApiClient> ApiClient::from_args(const ConnArgs& flags) {
  ResolvedConnection conn = QX_TRY(resolve_connection(flags));
  // A missing token ends the command here, while a missing workspace is accepted and only
  // require_workspace reports it.
  if (!conn.token) return std::unexpected(Error(kNoToken));
  // A line break in the token would split the Authorization header; refuse it outright.
  if (http::has_control_byte(*conn.token)) return std::unexpected(Error(kBadToken));
  std::vector<http::Header> headers;
  // Unlike the token, a task value with a control byte does not stop the command: the header is
  // left out.
  if (conn.task && !http::has_control_byte(*conn.task)) {
    headers.push_back({"x-quorvex-task", *conn.task});
  }
  return ApiClient(std::move(conn.url), std::move(*conn.token), std::move(conn.workspace),
                   http::Client(flags.timeout_secs, std::move(headers)));
}

bool answer_lost(const http::HttpError& error) {
  // A 200 whose body broke off means the server may have acted, so true; a 500 gives false, even
  // though the request went out whole.
  if (error.head_received()) return error.status() >= 200 && error.status() <= 299;
  // With no head, what was sent decides: a refused connection gives false, a time-out after the
  // whole request gives true.
  return error.body_sent();
}

Result<http::Response> ApiClient::send(std::string_view method, std::string_view path,
                                       const Json* body, std::string_view lost) const {
  std::string url = url_ + std::string(path);
  // A null pointer sends no content type and an empty text, whereas a pointer to a JSON null sends
  // the four characters "null".
  std::string text = body != nullptr ? compact_json(*body) : std::string();
  auto response = http_.send(method, url, token_, body != nullptr ? "application/json" : "", text);
  if (!response) {
    // Past the answer's head, the failure is one of reading the body.
    std::string context = response.error().head_received()
                              ? fmt::format("read body of {} {}", method, url)
                              : fmt::format("{} {}", method, url);
    Error failed = Error(std::move(context)).caused_by(response.error().message());
    // `lost` is wrapped around the finished error, so the report reads from the outside in: the
    // `lost` text, then "POST <url>", then the transport message.
    if (!lost.empty() && answer_lost(response.error())) {
      failed = std::move(failed).context(std::string(lost));
    }
    return std::unexpected(std::move(failed));
  }
  return std::move(*response);
}

Result<Json> ApiClient::get(std::string_view path) const {
  // send succeeds for a 404 as well; check_response is what turns it into an error.
  return check_response(QX_TRY(send("GET", path, nullptr)), "GET", url_ + std::string(path));
}

Result<Json> ApiClient::post(std::string_view path, const Json& body) const {
  // No `lost` text is passed, so a time-out after the body went out reads like any other transport
  // error. A caller that must tell the two apart uses send.
  return check_response(QX_TRY(send("POST", path, &body)), "POST", url_ + std::string(path));
}

Result<Json> ApiClient::patch(std::string_view path, const Json& body) const {
  return check_response(QX_TRY(send("PATCH", path, &body)), "PATCH", url_ + std::string(path));
}

Result<void> ApiClient::del(std::string_view path) const {
  std::string url = url_ + std::string(path);
  auto response = http_.send("DELETE", url, token_);
  // Once a head has arrived its status decides: a 200 with a broken body succeeds, and a 404 fails
  // below with an empty body text.
  if (!response && response.error().head_received()) {
    // The body is not needed on success, and on failure an unreadable one counts as empty.
    response = http::Response{response.error().status(), {}};
  }
  if (!response) {
    return std::unexpected(
        Error(fmt::format("DELETE {}", url)).caused_by(response.error().message()));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(Error(fmt::format("DELETE {} failed: status={} body={}", url,
                                             http::status_text(response->status),
                                             terminal_safe_line(response->body.view()))));
  }
  return {};
}

Result<std::string> ApiClient::require_workspace() const {
  // Checked on demand, so commands that need no workspace run without one.
  if (!workspace_) return std::unexpected(Error(kNoWorkspace));
  return *workspace_;
}

}  // namespace quorvex::cli
