// A JSON answer kept as its text and walked in place (platform/json_view), for the commands that
// show or save answers of any size (`query`, `entry query`, `tasks pull`): memory follows the
// answer's bytes, not the number of values in it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "cli/api_client.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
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

 private:
  friend platform::Result<JsonAnswer> check_json_answer(platform::http::Response response,
                                                        std::string_view method,
                                                        std::string_view url);
  JsonAnswer(std::unique_ptr<const std::string> text, platform::JsonView root)
      : text_(std::move(text)), root_(root) {}

  std::unique_ptr<const std::string> text_;  // owned apart, so that moving keeps `root_` valid
  platform::JsonView root_;
};

// `check_response` without building the value: the same outcomes and messages, the body checked
// as JSON and kept as its text.
platform::Result<JsonAnswer> check_json_answer(platform::http::Response response,
                                               std::string_view method, std::string_view url);

// `ApiClient::get` / `ApiClient::post` (`body` null for GET) with the same messages, reading up to
// `kMaxJsonAnswer` bytes and keeping the answer as its text.
platform::Result<JsonAnswer> fetch_json_answer(const ApiClient& client, std::string_view method,
                                               std::string_view path, const Json* body);

}  // namespace quorvex::cli
