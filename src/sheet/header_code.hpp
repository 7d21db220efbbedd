// The rule every column (header) code of a sheet obeys: 1 to 40 bytes, an ASCII letter or "_"
// first, then ASCII letters, digits or "_". Codes name columns in formulas, queries and the
// command line, so they must stay plain identifiers.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvex::sheet {

inline constexpr std::size_t kMaxHeaderCodeBytes = 40;

// Why a text is not a header code. `message()` is the display text.
class HeaderCodeParseError {
 public:
  enum class Kind {
    kLength,     // length outside 1..40 bytes; `length()` holds it
    kFirstChar,  // the first byte is not an ASCII letter or "_"
    kChar,       // a later byte is not an ASCII letter, digit or "_"
  };

  HeaderCodeParseError(Kind kind, std::size_t length) : kind_(kind), length_(length) {}

  Kind kind() const { return kind_; }
  std::size_t length() const { return length_; }
  std::string message() const;
  // `BadLength(41)`, `BadFirstChar`, `BadChar`.
  std::string debug() const;

 private:
  Kind kind_;
  std::size_t length_;
};

// Checks `code` in the rule's order: length, then the first byte, then the later bytes from left
// to right; the first failing check gives the error.
std::expected<void, HeaderCodeParseError> check_header_code(std::string_view code);

}  // namespace quorvex::sheet
