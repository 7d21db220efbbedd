/*
 * Reads environment variables as UTF-8 text, giving none alike for an unset and an ill-formed
 * value, and separately makes arbitrary bytes well-formed by substituting U+FFFD. That repair
 * steps through the bytes with a strict decoder of one code point and, where it refuses, works out
 * how many bytes a single replacement covers.
 */
#include "cli/env.hpp"

#include <cstdint>
#include <cstdlib>

namespace quorvex::cli {
namespace {

// Decodes one code point at `pos`; returns its length, or 0 when the sequence is malformed.
size_t decode(std::string_view s, size_t pos, char32_t& out) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(pos);
  size_t len;
  char32_t cp;
  // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so they end in
  // the last branch with stray continuation bytes.
  if (c < 0x80) {
    out = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    uint8_t cc = b(pos + i);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    size_t len = decode(bytes, pos, cp);
    if (len != 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
      continue;
    }
    // Length of the maximal prefix of a well-formed sequence starting here (at least 1).
    auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t lead = b(pos);
    size_t need = lead >= 0xF0 && lead <= 0xF4   ? 4
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                                 : 1;
    size_t take = 1;
    if (need > 1) {
      // Four leads narrow the range of the second byte only, hence the reset inside the loop. E2
      // 82 41 yields one U+FFFD for two bytes and then "A"; ED A0 80 yields three, since A0 is
      // already out of range after ED.
      uint8_t lo = 0x80, hi = 0xBF;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
      while (take < need && pos + take < bytes.size()) {
        uint8_t c = b(pos + take);
        if (c < lo || c > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++take;
      }
    }
    out.append("\xEF\xBF\xBD");
    pos += take;
  }
  return out;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> env_non_blank(const char* name) {
  auto text = env_text(name);
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace quorvex::cli
