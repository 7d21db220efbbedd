// Framing constants and little-endian helpers shared by the IPC stream reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvex::columnar::arrow {

// The word that opens every message of the current framing.
inline constexpr uint32_t kContinuationMarker = 0xFFFF'FFFFu;
// Metadata and body buffers are padded to this many bytes when written.
inline constexpr size_t kIpcAlignment = 64;

template <class T>
void append_le(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the host is little-endian (checked in array.cpp)
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <class T>
T load_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

}  // namespace quorvex::columnar::arrow
