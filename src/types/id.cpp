// Identifier parsing, the parse error's texts and the debug layouts.
#include "types/id.hpp"

#include <fmt/format.h>

#include "platform/cbor/error.hpp"

namespace quorvex::types {
namespace {

// Quoted and escaped the way every debug form of this program quotes text.
std::string quote_debug(std::string_view text) { return platform::cbor::debug_quote(text); }

}  // namespace

// Parses prefixed identifiers and words their failures and debug layouts. parse_prefixed_ulid
// checks the separator, the prefix and the ULID in that order and reports the first failure
// through one of the IdParseError factories. The kind then decides which of the other fields mean
// something, and the message, causes, debug and equality methods all branch on it. Fields a kind
// does not use hold fillers, so they must not be read without checking the kind.
IdParseError IdParseError::missing_separator(std::string input) {
  return IdParseError(Kind::MissingSeparator, std::move(input), {},
                      UlidDecodeError::Kind::InvalidLength);
}

IdParseError IdParseError::wrong_prefix(std::string_view expected, std::string actual) {
  return IdParseError(Kind::WrongPrefix, std::move(actual), expected,
                      UlidDecodeError::Kind::InvalidLength);
}

IdParseError IdParseError::invalid_ulid(UlidDecodeError error) {
  return IdParseError(Kind::InvalidUlid, {}, {}, error.kind());
}

// Rebuilds the decode error from its stored kind, the only part of it that invalid_ulid keeps.
std::optional<UlidDecodeError> IdParseError::cause() const {
  if (kind_ != Kind::InvalidUlid) return std::nullopt;
  return UlidDecodeError(ulid_kind_);
}

std::string IdParseError::message() const {
  switch (kind_) {
    case Kind::MissingSeparator:
      return fmt::format("missing `_` separator in id string `{}`", text_);
    case Kind::WrongPrefix:
      return fmt::format("expected prefix `{}_`, got `{}`", expected_, text_);
    case Kind::InvalidUlid:
      break;
  }
  return "invalid ulid: " + UlidDecodeError(ulid_kind_).message();
}

std::vector<std::string> IdParseError::causes() const {
  if (kind_ != Kind::InvalidUlid) return {};
  return {UlidDecodeError(ulid_kind_).message()};
}

std::string IdParseError::debug_string() const {
  switch (kind_) {
    case Kind::MissingSeparator:
      return "MissingSeparator(" + quote_debug(text_) + ")";
    case Kind::WrongPrefix:
      return "WrongPrefix { expected: " + quote_debug(expected_) +
             ", actual: " + quote_debug(text_) + " }";
    case Kind::InvalidUlid:
      break;
  }
  return "InvalidUlid(" + UlidDecodeError(ulid_kind_).debug_string() + ")";
}

// Compares only the fields that the shared kind uses, so fillers never affect the result.
bool IdParseError::operator==(const IdParseError& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::MissingSeparator:
      return text_ == other.text_;
    case Kind::WrongPrefix:
      return expected_ == other.expected_ && text_ == other.text_;
    case Kind::InvalidUlid:
      break;
  }
  return ulid_kind_ == other.ulid_kind_;
}

std::expected<Ulid, IdParseError> parse_prefixed_ulid(std::string_view text,
                                                      std::string_view prefix) {
  // Only the first "_" splits: "ent_a_b" gives the prefix "ent" and leaves "a_b" to the ULID
  // decoder. A text starting with "_" has an empty prefix and fails as WrongPrefix.
  std::size_t sep = text.find('_');
  if (sep == std::string_view::npos) {
    return std::unexpected(IdParseError::missing_separator(std::string(text)));
  }
  std::string_view actual = text.substr(0, sep);
  if (actual != prefix) {
    return std::unexpected(IdParseError::wrong_prefix(prefix, std::string(actual)));
  }
  auto ulid = Ulid::decode(text.substr(sep + 1));
  if (!ulid) return std::unexpected(IdParseError::invalid_ulid(ulid.error()));
  return *ulid;
}

// The opening line gets no padding, since the caller has already placed it. At indent 4 the Ulid
// lines start at column 8, the decimal at 12 and the closing parenthesis at 4.
std::string pretty_id_debug(std::string_view type_name, const Ulid& ulid, std::size_t indent) {
  std::string pad(indent, ' ');
  std::string pad1(indent + 4, ' ');
  std::string pad2(indent + 8, ' ');
  return fmt::format("{}(\n{}Ulid(\n{}{},\n{}),\n{})", type_name, pad1, pad2,
                     uint128_to_decimal(ulid.value()), pad1, pad);
}

}  // namespace quorvex::types
