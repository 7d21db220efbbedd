// Formula evaluation errors held as cell values (`FormulaError`), and what an unresolved
// reference pointed to (`RefKind`). Variant order is part of the stored format: the compact
// record form stores the position, so new variants are only ever appended.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "types/exchange_error.hpp"

namespace quorvex::types {

enum class RefKind : uint8_t { Header, Sheet, Entry, Index };

inline constexpr std::array<RefKind, 4> kAllRefKinds = {RefKind::Header, RefKind::Sheet,
                                                        RefKind::Entry, RefKind::Index};

// "header", "sheet", "entry" or "index".
std::string_view ref_kind_name(RefKind kind);
// The kind with that exact name; nothing for any other text.
std::optional<RefKind> parse_ref_kind(std::string_view name);

class FormulaError {
 public:
  // Position of each variant in the stored format.
  enum class Kind : uint8_t { Value, Num, Ref, Cycle, Calc, Name, Na, Other, Type };

  // Type mismatch in a coercion inside one evaluation (adding a text to a number).
  struct Value {
    bool operator==(const Value&) const = default;
  };
  // Numeric error: division by zero, square root of a negative number.
  struct Num {
    bool operator==(const Num&) const = default;
  };
  // A reference target no longer exists; `name` as the user wrote it (an index as its text).
  struct Ref {
    RefKind kind;
    std::string name;
    bool operator==(const Ref&) const = default;
  };
  // Circular dependency.
  struct Cycle {
    bool operator==(const Cycle&) const = default;
  };
  // Result not yet available: an asynchronous evaluation is in flight.
  struct Calc {
    bool operator==(const Calc&) const = default;
  };
  // The named function does not exist.
  struct Name {
    std::string function;
    bool operator==(const Name&) const = default;
  };
  // A lookup found no match.
  struct Na {
    bool operator==(const Na&) const = default;
  };
  // Any other failure, in words.
  struct Other {
    std::string detail;
    bool operator==(const Other&) const = default;
  };
  // A correct result that does not fit its column: `expected` the column's type name, `got`
  // the kind name of the value produced. Stamped on the write path, never by the evaluator.
  struct Type {
    std::string expected;
    std::string got;
    bool operator==(const Type&) const = default;
  };

  // Alternatives in the order of `Kind`.
  using Payload = std::variant<Value, Num, Ref, Cycle, Calc, Name, Na, Other, Type>;

  static constexpr std::size_t kVariantCount = std::variant_size_v<Payload>;
  // Variant names, indexed by `Kind`.
  static constexpr std::array<std::string_view, kVariantCount> kNames = {
      "value", "num", "ref", "cycle", "calc", "name", "na", "other", "type"};

  // Implicit from each variant: `FormulaError e = FormulaError::Cycle{};`. The texts are UTF-8
  // only, so that every error built can be stored and read back: each ill-formed sequence in a
  // text field becomes U+FFFD.
  template <class V>
  requires std::is_constructible_v<Payload, V&&> FormulaError(V&& v)
      : payload_(std::forward<V>(v)) {  // NOLINT(google-explicit-constructor)
    make_texts_utf8();
  }

  static FormulaError value() { return Value{}; }
  static FormulaError num() { return Num{}; }
  static FormulaError ref(RefKind kind, std::string name) { return Ref{kind, std::move(name)}; }
  static FormulaError cycle() { return Cycle{}; }
  static FormulaError calc() { return Calc{}; }
  static FormulaError name(std::string function) { return Name{std::move(function)}; }
  static FormulaError na() { return Na{}; }
  static FormulaError other(std::string detail) { return Other{std::move(detail)}; }
  static FormulaError type(std::string expected, std::string got) {
    return Type{std::move(expected), std::move(got)};
  }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The variant's name: "value", "ref", "type", ...
  std::string_view variant_name() const { return kNames[payload_.index()]; }

  // Spreadsheet-style display code: "#VALUE", "#NUM", "#REF", "#CYCLE", "#CALC", "#NAME",
  // "#N/A", "#ERROR", "#TYPE". Not part of any serialized form.
  std::string_view code() const;
  std::string to_string() const { return std::string(code()); }

  // Same variant and equal fields, texts byte for byte.
  bool operator==(const FormulaError&) const = default;

 private:
  void make_texts_utf8();

  Payload payload_;
};

// Exchange form: unit variants as the bare name, struct variants as {"<name>": {fields}}.
nlohmann::json formula_error_to_json(const FormulaError& error);
std::expected<FormulaError, ExchangeError> formula_error_from_json(const nlohmann::json& value);

// The error of a variant without fields (`value`, `num`, `cycle`, `calc`, `na`); any other kind
// gives `na`, so callers check the kind first.
FormulaError unit_formula_error(FormulaError::Kind kind);

// Exchange form of a RefKind: the bare name.
nlohmann::json ref_kind_to_json(RefKind kind);
std::expected<RefKind, ExchangeError> ref_kind_from_json(const nlohmann::json& value);

// For `nlohmann::json j = error;` and `j = kind;` (writing only; reading returns errors as
// values through the functions above).
void to_json(nlohmann::json& j, const FormulaError& error);
void to_json(nlohmann::json& j, RefKind kind);

}  // namespace quorvex::types
