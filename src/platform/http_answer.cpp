#include "platform/http_answer.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvex::platform::http {
namespace {

// The least room a growing answer takes at once, so that small answers grow in few steps.
constexpr std::size_t kMinRoom = std::size_t{64} << 10;

std::size_t page_size() {
  static const std::size_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return size;
}

// `bytes` rounded up to whole pages; 0 when that does not fit a size.
std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  if (bytes > SIZE_MAX - (page - 1)) return 0;
  return (bytes + page - 1) / page * page;
}

}  // namespace

AnswerBytes::~AnswerBytes() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

AnswerBytes::AnswerBytes(AnswerBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      growths_(std::exchange(other.growths_, 0)) {}

AnswerBytes& AnswerBytes::operator=(AnswerBytes&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    growths_ = std::exchange(other.growths_, 0);
  }
  return *this;
}

bool AnswerBytes::resize_room(std::size_t bytes) {
  const std::size_t room = whole_pages(bytes);
  if (room == 0) return false;
  void* moved = data_ == nullptr ? ::mmap(nullptr, room, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, capacity_, room, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return false;
  data_ = static_cast<char*>(moved);
  capacity_ = room;
  ++growths_;
  return true;
}

bool AnswerBytes::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  return resize_room(bytes);
}

bool AnswerBytes::append(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > SIZE_MAX - size_) return false;
  const std::size_t need = size_ + bytes.size();
  if (need > capacity_) {
    // Doubling keeps the number of moves small; the pages past the bytes are never touched, so
    // the doubled room costs address space only.
    const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    if (!resize_room(std::max({need, doubled, kMinRoom})) && !resize_room(need)) return false;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = need;
  return true;
}

void AnswerBytes::shrink_to_fit() {
  if (data_ == nullptr) return;
  if (size_ == 0) {
    ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  const std::size_t room = whole_pages(size_);
  // Shrinking in place never moves the bytes.
  if (room < capacity_ && ::mremap(data_, capacity_, room, 0) != MAP_FAILED) capacity_ = room;
}

std::expected<WholeAnswer, HttpError> receive_whole(const Client& client,
                                                    const StreamRequest& request,
                                                    std::uint64_t max_body) {
  WholeAnswer answer;
  bool too_large = false;
  bool no_memory = false;
  const LengthHint hint = [&](std::uint64_t announced) {
    // An announcement beyond the bound reserves nothing: the answer fails as its bytes pass it.
    if (announced <= max_body && announced <= SIZE_MAX) {
      (void)answer.body.reserve(static_cast<std::size_t>(announced));
    }
  };
  const BodySink sink = [&](std::string_view bytes) {
    if (bytes.size() > max_body - std::min<std::uint64_t>(max_body, answer.body.size())) {
      too_large = true;
      return false;
    }
    if (!answer.body.append(bytes)) {
      no_memory = true;
      return false;
    }
    return true;
  };
  auto sent = send_streaming(client, request, sink, hint);
  if (!sent) {
    if (too_large || no_memory) {
      HttpError error(too_large ? fmt::format("the answer's body is larger than {} bytes", max_body)
                                : std::string("out of memory reading the answer's body"),
                      sent.error().status());
      error.set_body_sent(sent.error().body_sent());
      return std::unexpected(std::move(error));
    }
    return std::unexpected(sent.error());
  }
  answer.status = sent->status;
  answer.error_body = std::move(sent->error_body);
  answer.body.shrink_to_fit();
  return answer;
}

}  // namespace quorvex::platform::http
