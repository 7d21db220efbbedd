// Small helpers for CBOR tests: hex input and printed results.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cbor/error.hpp"

namespace quorvex::platform::cbor::testing {

// "A1 64 74 65 78 74" -> bytes; spaces are ignored.
inline std::vector<uint8_t> hex(std::string_view s) {
  std::vector<uint8_t> out;
  // Holds the high digit waiting for its partner, or -1 when none waits. In "A1" the A sets it to
  // 10 and the 1 then pushes 10 * 16 + 1 = 161. An unpaired last digit adds no byte.
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    // The space goes before each byte but the first, so nothing trails and an empty input gives an
    // empty string.
    if (i) out.push_back(' ');
    out.push_back(d[b[i] >> 4]);
    out.push_back(d[b[i] & 15]);
  }
  return out;
}

// Text item head + bytes for a string (definite length).
inline std::vector<uint8_t> text_item(std::string_view s) {
  std::vector<uint8_t> out;
  size_t n = s.size();
  // The shortest head is chosen: lengths up to 23 sit in the first byte, up to 255 in one more
  // byte, and longer ones in two, high byte first. A length of 300 gives 79 01 2C. Two bytes hold
  // at most 65535, so callers must stay within that.
  if (n < 24) {
    out.push_back(static_cast<uint8_t>(0x60 | n));
  } else if (n < 256) {
    out = {0x78, static_cast<uint8_t>(n)};
  } else {
    out = {0x79, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  }
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  size_t n = 0;
  for (auto& p : parts) n += p.size();
  std::vector<uint8_t> out(n);
  size_t at = 0;
  for (auto& p : parts) {
    std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += p.size();
  }
  return out;
}

template <class T>
std::string printed(const CborResult<T>& r) {
  // A success prints as "ok" whatever its value, so a test that cares about the value must compare
  // it separately.
  return r ? std::string("ok") : r.error().message();
}

}  // namespace quorvex::platform::cbor::testing
