// Printed forms of reader errors and the text helpers behind them.
#include "platform/cbor/error.hpp"

#include <fmt/format.h>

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

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const Utf8Step d = utf8_step(text, i);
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
