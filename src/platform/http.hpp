// Blocking HTTP/1.1 client over libcurl: the one place in the program that knows libcurl.
// TLS certificates are always verified, proxies come from the standard environment variables,
// and nothing is ever written to a verbose trace (requests carry bearer tokens).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::platform::http {

struct Header {
  std::string name;
  std::string value;
};

// Bytes in a private mapping of their own, the one buffer an answer read whole is kept in. Growing
// it asks the kernel to move or extend the mapping (mremap) instead of copying into a second
// buffer; room reserved and not yet written is address space only, which costs no memory until a
// byte lands in it. Move-only; the address of the bytes stays the same when the object moves, so
// views of them stay valid while it lives.
class AnswerBytes {
 public:
  AnswerBytes() = default;
  ~AnswerBytes();
  AnswerBytes(AnswerBytes&& other) noexcept;
  AnswerBytes& operator=(AnswerBytes&& other) noexcept;
  AnswerBytes(const AnswerBytes&) = delete;
  AnswerBytes& operator=(const AnswerBytes&) = delete;

  // Makes room for `bytes` in all. False, with nothing changed, when the room cannot be had.
  bool reserve(std::size_t bytes);
  // Appends `bytes`, growing the room when needed; false, with nothing appended, when memory (or
  // address space) runs out.
  bool append(std::string_view bytes);
  // Gives back the room past the last byte.
  void shrink_to_fit();

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // How many times room was mapped or enlarged: 1 for an answer whose announced length was
  // reserved before its first byte, more for one that grew as it arrived.
  std::size_t growths() const { return growths_; }

 private:
  bool resize_room(std::size_t bytes);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t growths_ = 0;
};

// One answer, read whole. `status` is the HTTP status code.
struct Response {
  long status = 0;
  AnswerBytes body;
};

// A transport failure (refused connection, time-out, bad URL, TLS failure, ...). `message()` is
// libcurl's description with its detail; it never holds header values. When the answer's head
// had arrived before the failure (the body could not be read whole), `status()` holds its code.
class HttpError {
 public:
  explicit HttpError(std::string message, long status = 0)
      : message_(std::move(message)), status_(status) {}
  const std::string& message() const { return message_; }
  // The status of an answer whose body failed; 0 when no head was received.
  long status() const { return status_; }
  bool head_received() const { return status_ != 0; }
  // True when the request had gone out whole (its head, then every byte of its body) before the
  // failure: the server may have acted on it although no answer came. False when nothing reached
  // the server (a refused connection), and always for a request without a body that the streamed
  // sender sent.
  bool body_sent() const { return body_sent_; }
  void set_body_sent(bool sent) { body_sent_ = sent; }

 private:
  std::string message_;
  long status_;
  bool body_sent_ = false;
};

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

// "404 Not Found": the code, a blank and its reason phrase.
std::string status_text(long status);

// True when `text` holds a byte that may not appear in a header value: 0-8, 10-31 or 127.
bool has_control_byte(std::string_view text);

// `text` with the password of every URL's user information ("http://user:secret@host/...")
// shown as "***", so that a password typed into a URL never appears in a message. Works on a bare
// URL and on a message that holds URLs.
std::string redact_url_passwords(std::string_view text);

// The largest answer body a client reads whole unless told otherwise: 64 MiB.
inline constexpr uint64_t kDefaultMaxBody = uint64_t{64} << 20;

// A configured client. Copyable; every request opens its own libcurl handle, so a client holds
// no connection between requests.
class Client {
 public:
  // `timeout_secs` is the total time-out of each request (connect, send and read the whole
  // answer). Zero times out at once, before anything is sent, rather than meaning "no limit"; very
  // large values are clamped to about 31 years. `default_headers` go on every request and must hold
  // no control byte.
  Client(uint64_t timeout_secs, std::vector<Header> default_headers = {});

  // Answers whose body would pass `bytes` are abandoned as the bytes arrive, with an error that
  // says so (the head has been received by then). The default is `kDefaultMaxBody`.
  void set_max_body(uint64_t bytes) { max_body_ = bytes; }
  uint64_t max_body() const { return max_body_; }

  // Sends one request and reads the whole answer (up to `max_body`) into one buffer: room for the
  // announced length (`Content-Length`, when within `max_body`) is reserved before the first
  // byte, so that such an answer is mapped once and never grown. `bearer`, when non-empty, is
  // sent as "Authorization: Bearer <bearer>"; it must hold no control byte (callers check). `body`
  // and `content_type` are sent when `content_type` is non-empty.
  std::expected<Response, HttpError> send(std::string_view method, const std::string& url,
                                          std::string_view bearer = {},
                                          std::string_view content_type = {},
                                          std::string_view body = {},
                                          const std::vector<Header>& extra_headers = {}) const;

  uint64_t timeout_secs() const { return timeout_secs_; }
  const std::vector<Header>& default_headers() const { return default_headers_; }

 private:
  uint64_t timeout_secs_;
  std::vector<Header> default_headers_;
  uint64_t max_body_ = kDefaultMaxBody;
};

}  // namespace quorvex::platform::http
