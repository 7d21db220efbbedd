// A streamed answer read whole and kept as its bytes (`AnswerBytes`, platform/http.hpp), for
// answers of any size: the storage is sized from the answer's announced length when it gives one,
// and otherwise grows in place as the bytes arrive, so that holding an answer never costs two
// copies of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/http_stream.hpp"

namespace quorvex::platform::http {

// One answer read whole: a 2xx answer's body in `body`, any other's first `kErrorBodyPrefix`
// bytes in `error_body`.
struct WholeAnswer {
  long status = 0;
  AnswerBytes body;
  std::string error_body;
};

// Sends `request` with `client`'s time-out and default headers and reads a 2xx answer's body
// whole, up to `max_body` bytes: room for the announced length is reserved up front when it is
// within `max_body` (a larger or missing announcement reserves nothing; the room then grows as
// the bytes arrive). An answer past `max_body` fails with "the answer's body is larger than {}
// bytes", memory running out with "out of memory reading the answer's body", both with the
// answer's status (`head_received()`).
std::expected<WholeAnswer, HttpError> receive_whole(const Client& client,
                                                    const StreamRequest& request,
                                                    std::uint64_t max_body);

}  // namespace quorvex::platform::http
