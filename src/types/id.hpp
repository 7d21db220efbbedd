// Typed identifiers: one ULID wrapped in a type of its own, written as "<prefix>_<ULID>".
// The text form is the only serialized form (JSON, CBOR and compact records all carry the text);
// the CBOR and compact codecs read a text and hand it to `from_str`.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/exchange_error.hpp"
#include "types/ulid.hpp"

namespace quorvex::types {

// The error of identifier parsing. The checks run in the order of the kinds below.
class IdParseError {
 public:
  enum class Kind : uint8_t {
    MissingSeparator,  // no "_" in the text; `input()` holds the whole text
    WrongPrefix,       // the text before the first "_" is not the type's prefix
    InvalidUlid,       // the text after the first "_" is not a ULID; `ulid_error()` says why
  };

  static IdParseError missing_separator(std::string input);
  // `expected` must be a static text (a type's prefix); it is not copied.
  static IdParseError wrong_prefix(std::string_view expected, std::string actual);
  static IdParseError invalid_ulid(UlidDecodeError error);

  Kind kind() const { return kind_; }
  // The whole input of a MissingSeparator; empty otherwise.
  const std::string& input() const { return text_; }
  // The expected prefix (without "_") of a WrongPrefix; empty otherwise.
  std::string_view expected() const { return expected_; }
  // The text found before the first "_" of a WrongPrefix; empty otherwise.
  const std::string& actual() const { return text_; }
  // The decode error of an InvalidUlid; nothing otherwise.
  std::optional<UlidDecodeError> cause() const;

  // "missing `_` separator in id string `{}`", "expected prefix `{}_`, got `{}`" or
  // "invalid ulid: {}".
  std::string message() const;
  // The display texts of the causes: the decode error's for InvalidUlid, none otherwise.
  std::vector<std::string> causes() const;
  // MissingSeparator("…"), WrongPrefix { expected: "…", actual: "…" }, InvalidUlid(InvalidChar).
  std::string debug_string() const;

  bool operator==(const IdParseError& other) const;

 private:
  IdParseError(Kind kind, std::string text, std::string_view expected,
               UlidDecodeError::Kind ulid_kind)
      : kind_(kind), text_(std::move(text)), expected_(expected), ulid_kind_(ulid_kind) {}

  Kind kind_;
  std::string text_;
  std::string_view expected_;
  UlidDecodeError::Kind ulid_kind_;
};

// Splits `text` at its first "_", checks the prefix byte for byte and decodes the rest.
// Allocates only when it fails.
std::expected<Ulid, IdParseError> parse_prefixed_ulid(std::string_view text,
                                                      std::string_view prefix);

// Pretty (multi-line) debug layout of "<name>(Ulid(<decimal>))" at the given indentation.
std::string pretty_id_debug(std::string_view type_name, const Ulid& ulid, std::size_t indent);

// One identifier type per tag; the tag gives the type name and the prefix. Types made from
// different tags never convert into each other.
template <class Tag>
class TypedId {
 public:
  static constexpr std::string_view kName = Tag::kName;
  static constexpr std::string_view kPrefix = Tag::kPrefix;
  // Length of the text form: prefix, "_" and 26 characters.
  static constexpr std::size_t kTextLength = kPrefix.size() + 1 + Ulid::kTextLength;

  // The identifier of the zero ULID.
  constexpr TypedId() = default;
  constexpr explicit TypedId(Ulid ulid) : ulid_(ulid) {}

  // An identifier around a freshly generated ULID.
  static TypedId generate() { return TypedId(Ulid::generate()); }

  // Parses "<prefix>_<ULID>"; nothing is trimmed or case-folded, the ULID part is read in
  // either case.
  static std::expected<TypedId, IdParseError> from_str(std::string_view text) {
    auto ulid = parse_prefixed_ulid(text, kPrefix);
    if (!ulid) return std::unexpected(std::move(ulid).error());
    return TypedId(*ulid);
  }

  constexpr const Ulid& ulid() const { return ulid_; }

  // Appends the text form to `out`.
  void append_to(std::string& out) const {
    out.append(kPrefix);
    out.push_back('_');
    ulid_.append_to(out);
  }
  std::string to_string() const {
    std::string out;
    out.reserve(kTextLength);
    append_to(out);
    return out;
  }
  // "<TypeName>(Ulid(<decimal>))".
  std::string debug_string() const {
    std::string out(kName);
    out += '(';
    out += ulid_.debug_string();
    out += ')';
    return out;
  }
  // The multi-line debug layout, nested at `indent` spaces.
  std::string debug_string_pretty(std::size_t indent = 0) const {
    return pretty_id_debug(kName, ulid_, indent);
  }

  constexpr bool operator==(const TypedId&) const = default;
  constexpr std::strong_ordering operator<=>(const TypedId&) const = default;

 private:
  Ulid ulid_;
};

template <class Tag>
std::ostream& operator<<(std::ostream& os, const TypedId<Tag>& id) {
  return os << id.to_string();
}

#define QX_DEFINE_ID(Name, prefix)                        \
  struct Name##Tag {                                      \
    static constexpr std::string_view kName = #Name;      \
    static constexpr std::string_view kPrefix = (prefix); \
  };                                                      \
  using Name = TypedId<Name##Tag>

QX_DEFINE_ID(EntryId, "ent");
QX_DEFINE_ID(SheetId, "sht");
QX_DEFINE_ID(HeaderId, "hdr");
QX_DEFINE_ID(FormId, "fm");
QX_DEFINE_ID(TaskId, "task");
QX_DEFINE_ID(UserId, "usr");
QX_DEFINE_ID(ViewId, "vw");
QX_DEFINE_ID(ApiKeyId, "key");
QX_DEFINE_ID(AuditLogId, "aud");
QX_DEFINE_ID(WorkspaceId, "ws");
QX_DEFINE_ID(AttachmentId, "att");
QX_DEFINE_ID(AutomationId, "aut");
QX_DEFINE_ID(DerivationId, "drv");
QX_DEFINE_ID(LedgerRecordId, "led");
QX_DEFINE_ID(SelectOptionId, "opt");
QX_DEFINE_ID(ChannelId, "ch");
QX_DEFINE_ID(SessionId, "ses");

#undef QX_DEFINE_ID

// Every identifier type, for code that handles them all alike (schemas, tests).
using AllIdTypes = std::tuple<EntryId, SheetId, HeaderId, FormId, TaskId, UserId, ViewId, ApiKeyId,
                              AuditLogId, WorkspaceId, AttachmentId, AutomationId, DerivationId,
                              LedgerRecordId, SelectOptionId, ChannelId, SessionId>;

template <class T>
inline constexpr bool kIsTypedId = false;
template <class Tag>
inline constexpr bool kIsTypedId<TypedId<Tag>> = true;

// Reads an identifier from a JSON value: a string holding the text form. Any other JSON type
// fails with an invalid-type message; a text that does not parse fails with the IdParseError's
// display text, its causes beneath.
template <class T>
requires kIsTypedId<T> std::expected<T, ExchangeError> id_from_json(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(ExchangeError::invalid_type(value, "a string"));
  auto parsed = T::from_str(value.get_ref<const std::string&>());
  if (!parsed)
    return std::unexpected(ExchangeError(parsed.error().message(), parsed.error().causes()));
  return *parsed;
}

}  // namespace quorvex::types

template <class Tag>
struct std::hash<quorvex::types::TypedId<Tag>> {
  std::size_t operator()(const quorvex::types::TypedId<Tag>& id) const noexcept {
    return quorvex::types::hash_ulid(id.ulid());
  }
};

// Formats as the text form.
template <class Tag>
struct fmt::formatter<quorvex::types::TypedId<Tag>> : fmt::formatter<std::string_view> {
  auto format(const quorvex::types::TypedId<Tag>& id, fmt::format_context& ctx) const {
    char buffer[quorvex::types::TypedId<Tag>::kTextLength];
    std::size_t n = 0;
    for (char c : quorvex::types::TypedId<Tag>::kPrefix) buffer[n++] = c;
    buffer[n++] = '_';
    for (char c : id.ulid().encode()) buffer[n++] = c;
    return fmt::formatter<std::string_view>::format(std::string_view(buffer, n), ctx);
  }
};

// JSON writing only: `nlohmann::json j = id;` gives the text form. Reading goes through
// `id_from_json`, which reports failures as values instead of exceptions.
template <class Tag>
struct nlohmann::adl_serializer<quorvex::types::TypedId<Tag>> {
  static void to_json(nlohmann::json& j, const quorvex::types::TypedId<Tag>& id) {
    j = id.to_string();
  }
};
