// The log frame shared by the write-ahead logs: a u32 little-endian payload length, a u32
// little-endian CRC-32 (zlib) of the payload, then the payload. Readers tell a torn tail (the
// file ends inside a frame) from corruption (a checksum that does not match).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/io_error.hpp"

namespace quorvex::platform::frame {

inline constexpr size_t kHeaderSize = 8;
// The largest payload a frame can state; 4 GiB or more is refused.
inline constexpr uint64_t kMaxPayload = 0xFFFFFFFFull;

// CRC-32 (IEEE 802.3, as zlib computes it) of `bytes`, optionally continuing from `crc`.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// Appends header and payload to `out` as one frame. Returns false, appending nothing, when the
// payload is 4 GiB or larger.
bool append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload);

struct Header {
  uint32_t length;
  uint32_t crc;
};
Header decode_header(const uint8_t* eight_bytes);

enum class Status {
  Frame,        // a whole frame whose checksum matched; `payload` holds it
  End,          // the input ends exactly after the last frame
  TornHeader,   // 1 to 7 bytes after the last frame
  TornPayload,  // a whole header whose stated length runs past the end of the input
  CrcMismatch,  // a whole frame whose checksum differs; `stored_crc`, `computed_crc`
};

// What one step of a reader found. `offset` is where the frame (or the tail) starts, which is
// also the good offset: the end of the last frame read whole and verified.
struct Step {
  Status status = Status::End;
  uint64_t offset = 0;
  uint32_t stored_crc = 0;
  uint32_t computed_crc = 0;
  // Valid until the next call of `next` on the reader that returned it.
  std::span<const uint8_t> payload;
};

// Reads frames from a byte span the caller keeps alive. After a step other than `Frame` every
// further step repeats it.
class SpanReader {
 public:
  explicit SpanReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Step next();
  uint64_t good_offset() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// Reads frames from an open file, from offset 0 up to `file_size` (its length when the read
// began), through a buffer of its own. The descriptor is borrowed and must stay open while the
// reader is used. A stated length is trusted for allocation only after it has been checked
// against the bytes the file still holds. Not copyable.
class FileReader {
 public:
  FileReader(int fd, uint64_t file_size);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::expected<Step, IoError> next();
  uint64_t good_offset() const { return good_; }

 private:
  // Makes up to `n` bytes from the good offset available in the buffer; returns how many are.
  std::expected<size_t, IoError> fill(size_t n);

  int fd_;
  uint64_t file_size_;
  uint64_t good_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t buf_offset_ = 0;  // file offset of buf_[0]
  size_t buf_len_ = 0;       // valid bytes in buf_
};

}  // namespace quorvex::platform::frame
