// The one escape decoder and the one escape table of every JSON path: the reader, the writers of
// built values and the streaming writers of checked texts all read and write a string's
// characters through these, so that no two paths can disagree on a byte. Internal to
// platform/json*.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace quorvex::platform::json_detail {

// The value of a hex digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `s[i]`, with `i` moved past them; or why not, with `i` where reading
// stopped (the end of `s` when fewer than four bytes are left).
inline std::expected<char32_t, JsonError::Code> decode_hex4(std::string_view s, std::size_t& i) {
  if (s.size() - i < 4) {
    i = s.size();
    return std::unexpected(JsonError::Code::kEofWhileParsingString);
  }
  char32_t v = 0;
  bool ok = true;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int h = hex_value(s[k]);
    ok &= h >= 0;
    v = v * 16 + static_cast<char32_t>(h < 0 ? 0 : h);
  }
  i += 4;
  if (!ok) return std::unexpected(JsonError::Code::kInvalidEscape);
  return v;
}

// `s[i]` is the byte after a reverse solidus. The character the escape stands for, with `i` moved
// past the escape; or why the escape is refused, with `i` at the position the reader reports.
// Surrogates must come as a leading and a trailing one, which stand for one character together.
inline std::expected<char32_t, JsonError::Code> decode_escape(std::string_view s, std::size_t& i) {
  using Code = JsonError::Code;
  if (i >= s.size()) return std::unexpected(Code::kEofWhileParsingString);
  switch (s[i++]) {
    case '"':
      return U'"';
    case '\\':
      return U'\\';
    case '/':
      return U'/';
    case 'b':
      return U'\b';
    case 'f':
      return U'\f';
    case 'n':
      return U'\n';
    case 'r':
      return U'\r';
    case 't':
      return U'\t';
    case 'u':
      break;
    default:
      return std::unexpected(Code::kInvalidEscape);
  }
  auto lead = decode_hex4(s, i);
  if (!lead) return lead;
  if (*lead >= 0xDC00 && *lead <= 0xDFFF)
    return std::unexpected(Code::kLoneLeadingSurrogateInHexEscape);
  if (*lead < 0xD800 || *lead > 0xDBFF) return lead;
  for (char expected : {'\\', 'u'}) {
    if (i >= s.size()) return std::unexpected(Code::kEofWhileParsingString);
    if (s[i++] != expected) return std::unexpected(Code::kUnexpectedEndOfHexEscape);
  }
  auto trail = decode_hex4(s, i);
  if (!trail) return trail;
  if (*trail < 0xDC00 || *trail > 0xDFFF) {
    return std::unexpected(Code::kLoneLeadingSurrogateInHexEscape);
  }
  return (((*lead - 0xD800) << 10) | (*trail - 0xDC00)) + 0x10000;
}

// The letter of the two-character escape the writers use for `cp` (\" \\ \b \t \n \f \r), or 0
// where they write \u00xx.
constexpr char short_escape(char32_t cp) {
  switch (cp) {
    case U'"':
      return '"';
    case U'\\':
      return '\\';
    case U'\b':
      return 'b';
    case U'\t':
      return 't';
    case U'\n':
      return 'n';
    case U'\f':
      return 'f';
    case U'\r':
      return 'r';
    default:
      return 0;
  }
}

// Hands the bytes of `text` to `emit` (a callable taking std::string_view) as the JSON writers
// write them between quotation marks: runs of bytes as they are; the quotation mark, the reverse
// solidus and the controls below U+0020 escaped (\" \\ \b \t \n \f \r, the others as \u00xx in
// lower-case hex), and DEL and the C1 controls as well, since printed JSON goes to terminals; a
// byte that starts no well-formed UTF-8 sequence as U+FFFD, one for each such byte.
template <class Emit>
void escape_json_text(std::string_view text, Emit&& emit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes not yet handed on
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t len = 1;
    char32_t cp = c;
    if (c >= 0x80) {
      len = utf8_sequence_length(text, i);
      if (len == 0) {
        // Not a character: the byte becomes one replacement character.
        if (i > run) emit(text.substr(run, i - run));
        emit(std::string_view("\xEF\xBF\xBD"));
        run = ++i;
        continue;
      }
      // Only two-byte sequences can be C1 controls.
      cp = len == 2 ? ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) : 0;
      if (!is_del_or_c1(cp)) {
        i += len;
        continue;
      }
    }
    if (i > run) emit(text.substr(run, i - run));
    char escape[6] = {'\\', 'u', '0', '0', kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
    std::size_t escape_len = 6;
    if (const char letter = short_escape(cp)) {
      escape[1] = letter;
      escape_len = 2;
    }
    emit(std::string_view(escape, escape_len));
    i += len;
    run = i;
  }
  if (text.size() > run) emit(text.substr(run));
}

}  // namespace quorvex::platform::json_detail
