// Printed forms of reader errors and the text helpers behind them.
#include "platform/cbor/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace quorvex::platform::cbor {

std::string CborReadError::message() const {
  switch (kind_) {
    case Kind::kIo:
      return "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })";
    case Kind::kSyntax:
      return fmt::format("Syntax({})", offset_.value_or(0));
    case Kind::kSemantic:
      if (offset_) return fmt::format("Semantic(Some({}), {})", *offset_, debug_quote(text_));
      return fmt::format("Semantic(None, {})", debug_quote(text_));
    case Kind::kRecursionLimitExceeded:
      return "RecursionLimitExceeded";
  }
  return {};
}

namespace {

// Decodes one UTF-8 sequence at `s[i]`; returns the code point and its length, or length 0 when
// the bytes there are not a valid sequence (then `bad` is the length of the maximal invalid
// prefix, at least 1, so that replacement follows the usual "one U+FFFD per maximal subpart").
struct Decoded {
  char32_t cp;
  size_t len;
  size_t bad;
};

Decoded decode_one(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return {c, 1, 0};
  size_t need;
  char32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;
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
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, 0, k};
    uint8_t t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return {0, 0, k};
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, need + 1, 0};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Characters that extend a grapheme (combining marks and variation selectors): the common blocks.
bool is_grapheme_extend(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
         (c >= 0x064B && c <= 0x065F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Characters a debugging dump does not show as they are: controls, format characters, separators
// other than the space, surrogates' neighbours that cannot appear here, and non-characters.
bool is_unprintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return true;
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0x1680)
    return true;
  if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE) return true;
  if (c >= 0xE000 && c <= 0xF8FF) return true;
  if (c >= 0xE0000 && c <= 0xE007F) return true;
  if (c >= 0xF0000) return true;
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII runs, eight bytes at a time.
    if (bytes.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_one(bytes, i);
    if (d.len == 0) return false;
    i += d.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    Decoded d = decode_one(bytes, i);
    if (d.len == 0) {
      out += "\xEF\xBF\xBD";
      i += d.bad;
    } else {
      out.append(bytes.substr(i, d.len));
      i += d.len;
    }
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    Decoded d = decode_one(text, i);
    char32_t c = d.len == 0 ? char32_t{0xFFFD} : d.cp;
    i += d.len == 0 ? d.bad : d.len;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (is_unprintable(c) || is_grapheme_extend(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace quorvex::platform::cbor
