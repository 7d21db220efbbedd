// Decoding steps and lossy conversion over UTF-8 bytes.
#include "platform/utf8.hpp"

namespace quorvex::platform {

// Builds the code point by shifting in six bits per continuation byte: E2 82 AC starts as 0x2,
// becomes 0x82, then 0x20AC, with `len` 3.
Utf8Step utf8_step(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  if (c < 0x80) return {c, 1, 0};
  std::size_t need;
  char32_t cp;
  // These bounds apply to the first continuation byte only; later ones may be anything in 80..BF.
  // The narrowed cases below reject a bad sequence at its second byte, so E0 80 gives `bad` 1 and
  // the 80 is judged by the next step.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // `k` counts the bytes accepted so far and leaves out the one that failed, so the caller
    // decodes that one afresh: E2 82 41 gives `bad` 2 and the "A" survives.
    if (i + k >= s.size()) return {0, 0, k};
    const std::uint8_t t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return {0, 0, k};
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, need + 1, 0};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step d = utf8_step(bytes, i);
    if (d.len == 0) {
      // One bad byte can become three here, so the output may outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      i += d.bad;
    } else {
      out.append(bytes.substr(i, d.len));
      i += d.len;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Utf8Step d = utf8_step(text, start);
    if (d.len == 0 || !is_white_space(d.cp)) break;
    start += d.len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t back = end - 1;
    while (back > start && (static_cast<std::uint8_t>(text[back]) & 0xC0) == 0x80) --back;
    const Utf8Step d = utf8_step(text, back);
    // The length must reach exactly to `end`. For a blank followed by a stray 80, `back` lands on
    // the blank, whose length 1 differs from 2, and the trim stops.
    if (d.len != end - back || !is_white_space(d.cp)) break;
    end = back;
  }
  return text.substr(start, end - start);
}

// `out` needs room for the whole sequence, and no terminator is written. U+00E9 becomes C3 A9: the
// top bits 3 go into C0, the low six bits 29 into 80.
std::size_t encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

}  // namespace quorvex::platform
