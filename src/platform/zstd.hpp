// Streaming zstd decompression (one or more frames, concatenated). No size stated inside a frame
// is trusted: output is produced only as the caller asks for it, in steps it chooses, and never
// past the caller's limit. A caller that decodes as it goes needs memory for what it keeps, not
// for the whole decompressed stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvex::platform {

// Decompresses `input` step by step. The input is borrowed and must outlive the stream. Fault
// texts are the decompressor's ("Unknown frame descriptor"), "truncated zstd stream" and
// "decompressed size exceeds limit of N bytes". After a fault every further call repeats it.
// Not copyable.
class ZstdStream {
 public:
  ZstdStream(std::span<const uint8_t> input, uint64_t max_output);
  ~ZstdStream();
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  // Appends up to `n` further decompressed bytes to `out`; 0 only when the stream has ended.
  std::expected<size_t, std::string> read(std::vector<uint8_t>& out, size_t n);
  // Decompresses the rest without keeping it, so that a stream whose decoded content stops early
  // is still checked whole.
  std::expected<void, std::string> skip_rest();
  // Bytes produced so far.
  uint64_t produced() const { return produced_; }

 private:
  std::expected<size_t, std::string> read_into(uint8_t* dst, size_t n);

  struct Context;
  std::unique_ptr<Context> ctx_;
  std::span<const uint8_t> input_;
  size_t in_pos_ = 0;
  size_t last_ = 0;  // the decompressor's last hint: 0 once a frame is complete and flushed
  uint64_t max_output_;
  uint64_t produced_ = 0;
  std::string fault_;
};

// The whole decompressed stream, grown geometrically. For small inputs whose output is needed
// whole; decoders of large data read a `ZstdStream` instead.
std::expected<std::vector<uint8_t>, std::string> zstd_decompress(std::span<const uint8_t> input,
                                                                 size_t max_output);

}  // namespace quorvex::platform
