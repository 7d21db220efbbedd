// Streamed requests beside the whole-answer `Client::send`: a 2xx answer's body goes to a sink as
// it arrives (the status is known before the first byte), any other body keeps only a short
// prefix for the error text, and a request body can come from an open file, alone or as the one
// file part of a multipart/form-data form. Like the rest of platform/http, this is libcurl's only
// other user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"

namespace quorvex::platform::http {

// How much of a body outside 200-299 is kept for the error message.
inline constexpr std::size_t kErrorBodyPrefix = 64 * 1024;

// Receives the body of a 2xx answer piece by piece. Returning false abandons the transfer (the
// sink keeps its own reason). Exceptions never cross into libcurl: one thrown here abandons the
// transfer too.
using BodySink = std::function<bool(std::string_view bytes)>;

// Told, once and before the first byte of a 2xx answer's body, the length the answer announced
// (`Content-Length`); not called when it announced none. A hint only: the bytes that arrive are
// what counts.
using LengthHint = std::function<void(uint64_t announced)>;

// The one file part of a multipart/form-data body, read from an open descriptor at send time.
// libcurl's form layer escapes '"', CR and LF in the file name.
struct FilePart {
  std::string field_name;
  std::string file_name;
  std::string content_type;
  int fd = -1;
  uint64_t size = 0;
};

struct StreamRequest {
  std::string method = "GET";
  std::string url;
  std::string bearer;  // sent as "Authorization: Bearer ..." when not empty
  std::vector<Header> extra_headers;
  // An in-memory body, sent when `content_type` is not empty and no file is given.
  std::string content_type;
  std::string body;
  // A body read from an open descriptor (`upload_size` bytes from its current start), sent with
  // `content_type`.
  int upload_fd = -1;
  uint64_t upload_size = 0;
  // A multipart form with one file part; wins over the other body forms.
  std::optional<FilePart> multipart;
};

struct StreamResponse {
  long status = 0;
  // Up to `kErrorBodyPrefix` bytes of a body outside 200-299; empty for a 2xx answer.
  std::string error_body;
  // Bytes handed to the sink.
  uint64_t body_bytes = 0;
};

// Sends `request` with `client`'s time-out and default headers. A transport failure, a read
// failure of the upload or a sink that gave up is an `HttpError`; its `status()` tells whether the
// head had arrived, and its `body_sent()` whether a request body had gone out whole before.
std::expected<StreamResponse, HttpError> send_streaming(const Client& client,
                                                        const StreamRequest& request,
                                                        const BodySink& sink,
                                                        const LengthHint& hint = {});

}  // namespace quorvex::platform::http
