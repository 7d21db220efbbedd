// An answer read whole and kept as its bytes, for answers of any size: the storage is sized from
// the answer's announced length when it gives one, and otherwise grows in place as the bytes
// arrive, so that holding an answer never costs two copies of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/http_stream.hpp"

namespace quorvex::platform::http {

// Bytes in a private mapping of their own. Growing it asks the kernel to move or extend the
// mapping (mremap) instead of copying into a second buffer; room reserved and not yet written is
// address space only, which costs no memory until a byte lands in it. Move-only; the address of
// the bytes stays the same when the object moves, so views of them stay valid while it lives.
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

 private:
  bool resize_room(std::size_t bytes);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
