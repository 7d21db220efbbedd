// The typed value of one cell (`CellValue`), its payload-free kind (`CellKind`), value equality
// and the JSON exchange form. Variant order is part of the stored format: the compact record form
// stores the position, so new variants are only ever appended after `error`. The stored CBOR and
// compact forms live in types/cell_codec and work on `payload()` and `CellKind` positions.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/decimal.hpp"
#include "types/date_time.hpp"
#include "types/exchange_error.hpp"
#include "types/formula_error.hpp"
#include "types/id.hpp"

namespace quorvex::types {

using platform::Decimal;

enum class CellKind : uint8_t {
  Empty,
  Text,
  Number,
  Bool,
  Date,
  Select,
  MultiSelect,
  Reference,
  Attachment,
  User,
  Json,
  Error,
};

inline constexpr std::size_t kCellKindCount = 12;
// Stable kind names (metric labels, the `got` text of column type errors), indexed by kind.
inline constexpr std::array<std::string_view, kCellKindCount> kCellKindNames = {
    "empty",        "text",      "number",     "bool", "date", "select",
    "multi_select", "reference", "attachment", "user", "json", "error"};

std::string_view cell_kind_name(CellKind kind);
// The kind with that exact name; nothing for any other text.
std::optional<CellKind> parse_cell_kind(std::string_view name);

class CellValue {
 public:
  struct Empty {
    bool operator==(const Empty&) const = default;
  };

  // Alternatives in the order of `CellKind`; each owns its payload.
  using Payload = std::variant<Empty,                        // empty
                               std::string,                  // text (UTF-8)
                               Decimal,                      // number
                               bool,                         // bool
                               DateTime,                     // date (UTC instant)
                               SelectOptionId,               // select
                               std::vector<SelectOptionId>,  // multi_select
                               std::vector<EntryId>,         // reference
                               std::vector<AttachmentId>,    // attachment
                               std::vector<UserId>,          // user
                               nlohmann::json,               // json (parsed, not text)
                               FormulaError>;                // error
  static_assert(std::variant_size_v<Payload> == kCellKindCount);

  // The empty cell.
  CellValue() = default;

  static CellValue empty() { return CellValue(); }
  // A text cell holds UTF-8 only, so that every value built can be stored and read back: each
  // ill-formed sequence in `text` becomes U+FFFD. Callers that must refuse such input check it
  // first (platform::is_valid_utf8).
  static CellValue text(std::string text);
  static CellValue number(Decimal number) { return CellValue(number); }
  static CellValue boolean(bool value) { return CellValue(value); }
  static CellValue date(DateTime instant) { return CellValue(instant); }
  static CellValue select(SelectOptionId option) { return CellValue(option); }
  static CellValue multi_select(std::vector<SelectOptionId> options) {
    return CellValue(std::move(options));
  }
  static CellValue reference(std::vector<EntryId> entries) { return CellValue(std::move(entries)); }
  static CellValue attachment(std::vector<AttachmentId> attachments) {
    return CellValue(std::move(attachments));
  }
  static CellValue user(std::vector<UserId> users) { return CellValue(std::move(users)); }
  // So that the stored form reads back as the same value, `value` is made what the JSON writer
  // renders: strings and member names UTF-8 (U+FFFD for each ill-formed sequence), non-finite
  // numbers and discarded values null, binary values arrays of their bytes.
  static CellValue json(nlohmann::json value);
  static CellValue error(FormulaError error) { return CellValue(std::move(error)); }

  CellKind kind() const { return static_cast<CellKind>(payload_.index()); }
  // Valid as long as this value lives; values are never changed after they are built.
  const Payload& payload() const { return payload_; }

  // The payload when the value is of that alternative, else null:
  // `if (auto* s = v.get_if<std::string>()) ...`.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }

  // Same variant and equal payloads: numbers numerically (1.0 == 1.00, every zero equal), lists
  // position by position, json structurally (1 != 1.0, member order ignored).
  friend bool operator==(const CellValue& a, const CellValue& b);

 private:
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, CellValue>) explicit CellValue(T&& payload)
      : payload_(std::in_place_type<std::decay_t<T>>, std::forward<T>(payload)) {}

  Payload payload_;
};

// Exchange form: "empty" as the bare string, every other variant as {"<kind name>": payload};
// numbers as decimal text, dates as microseconds since the epoch (rounded toward the past),
// identifiers as text, json as a string of compact JSON with members in byte order. Fails only
// when a text or json payload holds bytes that are not valid UTF-8 (rather than alter them).
std::expected<nlohmann::json, ExchangeError> cell_value_to_json(const CellValue& value);
// Reads the exchange form; the error names what was wrong.
std::expected<CellValue, ExchangeError> cell_value_from_json(const nlohmann::json& value);

// The compact JSON text of a json payload: no insignificant white space, members in ascending
// byte order of their names. Fails on invalid UTF-8 rather than altering the text.
std::expected<std::string, ExchangeError> write_json_payload(const nlohmann::json& value);
// Parses a json payload's text with the strict reader (any valid JSON text, 127 levels deep).
std::expected<nlohmann::json, ExchangeError> read_json_payload(std::string_view text);

}  // namespace quorvex::types
