// The error value of every CBOR reader: one of four kinds, printed in the fixed forms that stored
// record failures show to users ("Io(...)", "Syntax(n)", "Semantic(None, \"...\")", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quorvex::platform::cbor {

class CborReadError {
 public:
  enum class Kind : uint8_t { kIo, kSyntax, kSemantic, kRecursionLimitExceeded };

  // The input ended inside an item.
  static CborReadError io() { return CborReadError(Kind::kIo, std::nullopt, {}); }
  // A malformed head, invalid UTF-8 or a wrong chunk, at the offset of the head concerned.
  static CborReadError syntax(size_t offset) { return CborReadError(Kind::kSyntax, offset, {}); }
  // A well-formed item that a reader refuses; almost every one carries no offset.
  static CborReadError semantic(std::string text) {
    return CborReadError(Kind::kSemantic, std::nullopt, std::move(text));
  }
  static CborReadError semantic_at(size_t offset, std::string text) {
    return CborReadError(Kind::kSemantic, offset, std::move(text));
  }
  static CborReadError recursion_limit() {
    return CborReadError(Kind::kRecursionLimitExceeded, std::nullopt, {});
  }

  Kind kind() const { return kind_; }
  std::optional<size_t> offset() const { return offset_; }
  // The bare semantic message (empty for the other kinds).
  const std::string& text() const { return text_; }
  // The printed form, e.g. `Semantic(None, "missing field `label`")`.
  std::string message() const;

 private:
  CborReadError(Kind kind, std::optional<size_t> offset, std::string text)
      : kind_(kind), offset_(offset), text_(std::move(text)) {}

  Kind kind_;
  std::optional<size_t> offset_;
  std::string text_;
};

template <class T>
using CborResult = std::expected<T, CborReadError>;

// `text` enclosed in double quotes the way a debugging dump writes it: \" \\ \t \r \n \0 escaped,
// other non-printable and grapheme-extending characters as \u{hex}, everything else unchanged.
// Invalid UTF-8 bytes are shown as U+FFFD.
std::string debug_quote(std::string_view text);

// The one UTF-8 check and lossy conversion of the platform, used by the readers.
using platform::is_valid_utf8;
using platform::utf8_lossy;

}  // namespace quorvex::platform::cbor
