// A JSON answer kept as its text and walked in place (platform/json_view), for the commands that
// show or save answers of any size (`query`, `entry query`, `tasks pull`, `log`, `context`): memory
// follows the answer's bytes, not the number of values in it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/api_client.hpp"
#include "platform/error.hpp"
#include "platform/fs_stream.hpp"
#include "platform/http_answer.hpp"
#include "platform/json_view.hpp"

namespace quorvex::cli {

// The largest JSON answer read whole to be shown or saved: large enough for a million-row page,
// small enough that a runaway answer cannot take the machine.
inline constexpr std::size_t kMaxJsonAnswer = std::size_t{1} << 30;

// A checked answer. Movable; the views it gives stay valid while it lives.
class JsonAnswer {
 public:
  // The answer's value: JSON null for a 204 or an empty answer.
  const platform::JsonView& root() const { return root_; }

  // Checks `body` as one JSON document and keeps it; the reader's error when it is not one.
  static std::expected<JsonAnswer, platform::JsonError> check(platform::http::AnswerBytes body);
  // JSON null.
  static JsonAnswer null();

 private:
  JsonAnswer(platform::http::AnswerBytes text, platform::JsonView root)
      : text_(std::move(text)), root_(root) {}

  platform::http::AnswerBytes text_;  // its bytes stay where they are when it moves
  platform::JsonView root_;
};

// `ApiClient::get` / `ApiClient::post` (`body` null for GET) with the same messages, reading up to
// `kMaxJsonAnswer` bytes and keeping the answer as its checked text: 204 or an empty body is null,
// a status outside 200-299 fails with "{method} {url} failed: status={} body={}" (the body's
// first 64 KiB on one line), any other body must be JSON ("parse JSON response of {method} {url}").
// `lost`, when not empty, is the outermost context of a failure after the request went out whole
// (`answer_lost`) and of a 2xx body that is not JSON: the server may have acted on the request.
platform::Result<JsonAnswer> fetch_json_answer(const ApiClient& client, std::string_view method,
                                               std::string_view path, const Json* body,
                                               std::string_view lost = {});

// `ApiClient::post` with the answer kept as its checked text: the same request, the same limit on
// the answer's size and the same messages, but no value is built.
platform::Result<JsonAnswer> post_json_answer(const ApiClient& client, std::string_view path,
                                              const Json& body);

// A POST whose status the server answered with 2xx, its body not read as JSON yet: for a command
// that must name what the server now holds should the body turn out unreadable.
struct AcceptedPost {
  long status = 0;
  platform::http::AnswerBytes body;
  std::string url;
};
// `post_json_answer` in two steps: the request and its status check, then the body's check.
// `lost` as for `ApiClient::send`.
platform::Result<AcceptedPost> post_accepted(const ApiClient& client, std::string_view path,
                                             const Json& body, std::string_view lost = {});
platform::Result<JsonAnswer> check_accepted(AcceptedPost&& post);

// `write_output` for a value of a checked text: the same bytes, written as they are made from the
// text, so that no value is built and no copy of the whole output is held. `checked`: what
// `check_destination` of `out` opened before the request (a FIFO waiting for its reader).
platform::Result<void> write_output(const platform::JsonView& value,
                                    const std::optional<std::filesystem::path>& out,
                                    platform::fs::CheckedDestination checked = {});

}  // namespace quorvex::cli
