/*
 * Validates header codes and turns a failed check into text. The checker stops at the first broken
 * rule and returns an error holding its kind and the code's byte length; both text forms switch on
 * that kind, and only the length kind prints the number.
 */
#include "sheet/header_code.hpp"

#include <fmt/format.h>

namespace quorvex::sheet {

namespace {

// Explicit ranges keep the result independent of the C locale; bytes from 0x80 up, as in UTF-8
// text, match neither helper.
bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string HeaderCodeParseError::message() const {
  switch (kind_) {
    case Kind::kLength:
      return fmt::format("header code must be 1-{} chars, got {}", kMaxHeaderCodeBytes, length_);
    case Kind::kFirstChar:
      return "header code must start with letter or underscore";
    case Kind::kChar:
      break;
  }
  return "header code can only contain ascii letters, digits, and underscores";
}

std::string HeaderCodeParseError::debug() const {
  switch (kind_) {
    case Kind::kLength:
      return fmt::format("BadLength({})", length_);
    case Kind::kFirstChar:
      return "BadFirstChar";
    case Kind::kChar:
      break;
  }
  return "BadChar";
}

std::expected<void, HeaderCodeParseError> check_header_code(std::string_view code) {
  using Kind = HeaderCodeParseError::Kind;
  // The size counts bytes: 40 pass, 41 fail. The empty test must come before `front()`, which is
  // undefined on an empty view.
  if (code.empty() || code.size() > kMaxHeaderCodeBytes) {
    return std::unexpected(HeaderCodeParseError(Kind::kLength, code.size()));
  }
  auto first = static_cast<unsigned char>(code.front());
  if (!ascii_letter(first) && first != '_') {
    return std::unexpected(HeaderCodeParseError(Kind::kFirstChar, code.size()));
  }
  // The first byte has passed already, so digits are allowed only from here: "a1" passes, "1a"
  // fails above.
  for (char ch : code.substr(1)) {
    auto c = static_cast<unsigned char>(ch);
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_') {
      return std::unexpected(HeaderCodeParseError(Kind::kChar, code.size()));
    }
  }
  return {};
}

}  // namespace quorvex::sheet
