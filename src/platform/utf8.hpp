// UTF-8 well-formedness (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvex::platform {

// Length (2..4) of the well-formed multi-byte sequence starting at s[i], or 0 when the bytes at
// s[i] start none. `i` must be inside `s`; ASCII bytes are not sequences and give 0.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // UTF-16 surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, eight bytes at a time: most stored texts are mostly ASCII.
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// One step of decoding at s[i] (inside `s`): the code point and the sequence's length, or, for
// bytes that start no well-formed sequence, `len` 0 and `bad` the length of the maximal ill-formed
// subpart (at least 1), which counts as one replacement character.
struct Utf8Step {
  char32_t cp;
  std::size_t len;
  std::size_t bad;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD; well-formed text unchanged.
std::string utf8_lossy(std::string_view bytes);

// True for the characters of Unicode's White_Space property.
bool is_white_space(char32_t cp);

// `text` without leading and trailing Unicode White_Space characters. Expects valid UTF-8;
// a malformed sequence ends the trim on that side.
std::string_view trim_white_space(std::string_view text);

// The UTF-8 encoding of the code point `cp` (at most U+10FFFF) into `out`; its length, 1 to 4.
std::size_t encode_utf8(char32_t cp, char* out);

// Appends the UTF-8 encoding of the code point `cp`.
void append_utf8(std::string& out, char32_t cp);

// DEL and the C1 controls (U+007F-U+009F): not shown raw to a person (U+009B starts a control
// sequence as ESC [ does) and escaped by the JSON writers.
inline bool is_del_or_c1(char32_t cp) { return cp >= 0x7F && cp <= 0x9F; }

}  // namespace quorvex::platform
