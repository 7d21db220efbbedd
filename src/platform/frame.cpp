#include "platform/frame.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvex::platform::frame {
namespace {

constexpr size_t kReadChunk = 1 << 20;

void put_le32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  uLong c = crc;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  // zlib takes a uInt length; feed large inputs in pieces.
  constexpr size_t kPiece = std::numeric_limits<uInt>::max() / 2;
  while (left > 0) {
    size_t n = std::min(left, kPiece);
    c = ::crc32(c, p, static_cast<uInt>(n));
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(c);
}

bool append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return false;
  size_t at = out.size();
  out.resize(at + kHeaderSize);
  put_le32(out.data() + at, static_cast<uint32_t>(payload.size()));
  put_le32(out.data() + at + 4, crc32(payload));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

Header decode_header(const uint8_t* p) { return Header{get_le32(p), get_le32(p + 4)}; }

Step SpanReader::next() {
  Step step;
  step.offset = pos_;
  uint64_t left = bytes_.size() - pos_;
  if (left == 0) return step;
  if (left < kHeaderSize) {
    step.status = Status::TornHeader;
    return step;
  }
  Header h = decode_header(bytes_.data() + pos_);
  if (h.length > left - kHeaderSize) {
    step.status = Status::TornPayload;
    return step;
  }
  auto payload = bytes_.subspan(pos_ + kHeaderSize, h.length);
  step.stored_crc = h.crc;
  step.computed_crc = crc32(payload);
  if (step.computed_crc != h.crc) {
    step.status = Status::CrcMismatch;
    return step;
  }
  step.status = Status::Frame;
  step.payload = payload;
  pos_ += kHeaderSize + h.length;
  return step;
}

FileReader::FileReader(int fd, uint64_t file_size) : fd_(fd), file_size_(file_size) {}

std::expected<size_t, IoError> FileReader::fill(size_t n) {
  size_t at = static_cast<size_t>(good_ - buf_offset_);
  if (buf_len_ - at >= n) return n;
  // Keep the unread bytes at the front of the buffer, then read more behind them.
  if (at > 0) {
    std::memmove(buf_.data(), buf_.data() + at, buf_len_ - at);
    buf_len_ -= at;
    buf_offset_ = good_;
  }
  uint64_t end = buf_offset_ + buf_len_;
  uint64_t file_left = file_size_ > end ? file_size_ - end : 0;
  size_t want = static_cast<size_t>(
      std::min<uint64_t>(std::max<uint64_t>(n - buf_len_, kReadChunk), file_left));
  if (buf_.size() < buf_len_ + want) buf_.resize(buf_len_ + want);
  while (buf_len_ < n && want > 0) {
    ssize_t got =
        ::pread(fd_, buf_.data() + buf_len_, want, static_cast<off_t>(buf_offset_ + buf_len_));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (got == 0) break;  // the file is shorter than it was
    buf_len_ += static_cast<size_t>(got);
    want -= static_cast<size_t>(got);
  }
  return std::min(buf_len_, n);
}

std::expected<Step, IoError> FileReader::next() {
  Step step;
  step.offset = good_;
  auto have = fill(kHeaderSize);
  if (!have) return std::unexpected(have.error());
  if (*have == 0) return step;
  if (*have < kHeaderSize) {
    step.status = Status::TornHeader;
    return step;
  }
  Header h = decode_header(buf_.data() + (good_ - buf_offset_));
  uint64_t after_header = file_size_ > good_ + kHeaderSize ? file_size_ - good_ - kHeaderSize : 0;
  if (h.length > after_header) {
    step.status = Status::TornPayload;
    return step;
  }
  size_t total = kHeaderSize + static_cast<size_t>(h.length);
  have = fill(total);
  if (!have) return std::unexpected(have.error());
  if (*have < total) {
    step.status = Status::TornPayload;
    return step;
  }
  std::span<const uint8_t> payload(buf_.data() + (good_ - buf_offset_) + kHeaderSize, h.length);
  step.stored_crc = h.crc;
  step.computed_crc = crc32(payload);
  if (step.computed_crc != h.crc) {
    step.status = Status::CrcMismatch;
    return step;
  }
  step.status = Status::Frame;
  step.payload = payload;
  good_ += total;
  return step;
}

}  // namespace quorvex::platform::frame
