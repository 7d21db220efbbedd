// Streaming zstd decompression of a whole buffer (one or more frames, concatenated). No size
// stated inside a frame is trusted: the output grows only as bytes are produced, in bounded
// steps, and never past the caller's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quorvex::platform {

// The decompressed bytes, or the decompressor's description of the fault ("Unknown frame
// descriptor", "truncated zstd stream", "decompressed size exceeds limit of N bytes").
std::expected<std::vector<uint8_t>, std::string> zstd_decompress(std::span<const uint8_t> input,
                                                                 size_t max_output);

}  // namespace quorvex::platform
