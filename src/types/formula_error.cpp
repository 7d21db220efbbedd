// Display codes and the JSON exchange form of formula errors and reference kinds.
#include "types/formula_error.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/utf8.hpp"

namespace quorvex::types {
namespace {

using Json = nlohmann::json;

// Turns formula errors and reference kinds into JSON and back, and gives errors their display
// codes. Reading finds the variant by name first: a bare string must name a variant without
// fields, while a one-key object goes on to read_struct_variant, which reads the fields and builds
// the error through the FormulaError factories. Writing visits the payload and produces the same
// two shapes. Names and codes are looked up by enum value or variant index, so the tables must
// keep the order of the enums.
constexpr std::array<std::string_view, 4> kRefKindNames = {"header", "sheet", "entry", "index"};

std::vector<std::string_view> all_names() {
  return {FormulaError::kNames.begin(), FormulaError::kNames.end()};
}

// Reads a required string field of a struct variant's payload object.
std::expected<std::string, ExchangeError> string_field(const Json& object, const char* field) {
  auto it = object.find(field);
  if (it == object.end()) return std::unexpected(ExchangeError::missing_field(field));
  // A field that is present but null gets this far, so it fails as an invalid type and not as
  // missing.
  if (!it->is_string()) return std::unexpected(ExchangeError::invalid_type(*it, "a string"));
  return it->get<std::string>();
}

// Tells the kinds without fields from the four that have them. A new kind with fields must be
// listed here; otherwise its bare name would be accepted and unit_formula_error would turn it into
// `na`.
bool is_unit(FormulaError::Kind kind) {
  using K = FormulaError::Kind;
  return kind != K::Ref && kind != K::Name && kind != K::Other && kind != K::Type;
}

// Reads the fields in a fixed order and returns the first failure, so an empty body for `type`
// reports `expected` as missing and never gets to `got`. Extra fields are ignored.
std::expected<FormulaError, ExchangeError> read_struct_variant(FormulaError::Kind kind,
                                                               const Json& body) {
  using K = FormulaError::Kind;
  std::string_view name = FormulaError::kNames[static_cast<std::size_t>(kind)];
  // Decided before the body is looked at, so a unit name used as a key fails with this text
  // whatever its value is.
  if (is_unit(kind)) {
    return std::unexpected(ExchangeError(
        fmt::format("invalid type: map, expected unit variant FormulaError::{}", name)));
  }
  if (!body.is_object()) {
    return std::unexpected(
        ExchangeError::invalid_type(body, fmt::format("struct variant FormulaError::{}", name)));
  }
  switch (kind) {
    // The kind is read before the name, so when both are bad the error is about the kind.
    case K::Ref: {
      auto it = body.find("kind");
      if (it == body.end()) return std::unexpected(ExchangeError::missing_field("kind"));
      auto ref_kind = ref_kind_from_json(*it);
      if (!ref_kind) return std::unexpected(std::move(ref_kind).error());
      auto name = string_field(body, "name");
      if (!name) return std::unexpected(std::move(name).error());
      return FormulaError::ref(*ref_kind, std::move(*name));
    }
    case K::Name: {
      auto function = string_field(body, "function");
      if (!function) return std::unexpected(std::move(function).error());
      return FormulaError::name(std::move(*function));
    }
    case K::Other: {
      auto detail = string_field(body, "detail");
      if (!detail) return std::unexpected(std::move(detail).error());
      return FormulaError::other(std::move(*detail));
    }
    case K::Type: {
      auto expected_type = string_field(body, "expected");
      if (!expected_type) return std::unexpected(std::move(expected_type).error());
      auto got = string_field(body, "got");
      if (!got) return std::unexpected(std::move(got).error());
      return FormulaError::type(std::move(*expected_type), std::move(*got));
    }
    // Unit kinds have already returned above, so no declared kind ends up here.
    default:
      break;
  }
  return std::unexpected(ExchangeError("unreachable formula error variant"));
}

// Exact, case-sensitive search. The position found is the Kind itself: "ref" sits at index 2,
// which is Kind::Ref.
std::optional<FormulaError::Kind> kind_by_name(std::string_view name) {
  for (std::size_t i = 0; i < FormulaError::kNames.size(); ++i) {
    if (FormulaError::kNames[i] == name) return static_cast<FormulaError::Kind>(i);
  }
  return std::nullopt;
}


}  // namespace

FormulaError unit_formula_error(FormulaError::Kind kind) {
  using K = FormulaError::Kind;
  switch (kind) {
    case K::Value:
      return FormulaError::value();
    case K::Num:
      return FormulaError::num();
    case K::Cycle:
      return FormulaError::cycle();
    case K::Calc:
      return FormulaError::calc();
    default:
      break;
  }
  // Na itself takes this path too, along with the kinds that have fields.
  return FormulaError::na();
}

// Run by the converting constructor on each new error. Well-formed text is left as it is; only a
// string that fails the check is rebuilt.
void FormulaError::make_texts_utf8() {
  auto fix = [](std::string& s) {
    if (!platform::is_valid_utf8(s)) s = platform::utf8_lossy(s);
  };
  // Variants without a branch here pass through silently, so a new variant holding text needs its
  // own.
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Ref>) {
          fix(v.name);
        } else if constexpr (std::is_same_v<V, Name>) {
          fix(v.function);
        } else if constexpr (std::is_same_v<V, Other>) {
          fix(v.detail);
        } else if constexpr (std::is_same_v<V, Type>) {
          fix(v.expected);
          fix(v.got);
        }
      },
      payload_);
}

// Indexes without a range check, so the kind must be one of the four declared values.
std::string_view ref_kind_name(RefKind kind) {
  return kRefKindNames[static_cast<std::size_t>(kind)];
}

std::optional<RefKind> parse_ref_kind(std::string_view name) {
  for (RefKind kind : kAllRefKinds) {
    if (ref_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string_view FormulaError::code() const {
  // Follows the order of Payload: Na has index 6 and gives "#N/A". With too few entries this would
  // still compile and leave empty codes at the end.
  static constexpr std::array<std::string_view, kVariantCount> kCodes = {
      "#VALUE", "#NUM", "#REF", "#CYCLE", "#CALC", "#NAME", "#N/A", "#ERROR", "#TYPE"};
  return kCodes[payload_.index()];
}

Json ref_kind_to_json(RefKind kind) { return Json(ref_kind_name(kind)); }

// A value that is not a string fails by its type; a string that matches no kind fails with a list
// of all four names.
std::expected<RefKind, ExchangeError> ref_kind_from_json(const Json& value) {
  if (!value.is_string())
    return std::unexpected(ExchangeError::invalid_type(value, "enum RefKind"));
  const auto& name = value.get_ref<const std::string&>();
  auto kind = parse_ref_kind(name);
  if (!kind) {
    return std::unexpected(ExchangeError::unknown_variant(
        name, std::vector<std::string_view>(kRefKindNames.begin(), kRefKindNames.end())));
  }
  return *kind;
}

// A Ref of kind Sheet named "Q1" becomes {"ref": {"kind": "sheet", "name": "Q1"}}, and Cycle
// becomes "cycle".
Json formula_error_to_json(const FormulaError& error) {
  return std::visit(
      [&](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        std::string name(error.variant_name());
        if constexpr (std::is_same_v<V, FormulaError::Ref>) {
          // The doubled braces make objects: the library reads a list of pairs that start with a
          // string as an object, while a single pair of braces around a key and a value would give
          // a two-element array.
          return Json{{name, Json{{"kind", ref_kind_to_json(v.kind)}, {"name", v.name}}}};
        } else if constexpr (std::is_same_v<V, FormulaError::Name>) {
          return Json{{name, Json{{"function", v.function}}}};
        } else if constexpr (std::is_same_v<V, FormulaError::Other>) {
          return Json{{name, Json{{"detail", v.detail}}}};
        } else if constexpr (std::is_same_v<V, FormulaError::Type>) {
          return Json{{name, Json{{"expected", v.expected}, {"got", v.got}}}};
        } else {
          return Json(name);
        }
      },
      error.payload());
}

std::expected<FormulaError, ExchangeError> formula_error_from_json(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    auto kind = kind_by_name(name);
    if (!kind) return std::unexpected(ExchangeError::unknown_variant(name, all_names()));
    // A bare "ref" has a known name but nowhere to carry its fields, so it is refused here instead
    // of being built with empty ones.
    if (!is_unit(*kind)) {
      return std::unexpected(ExchangeError("invalid type: unit variant, expected struct variant"));
    }
    return unit_formula_error(*kind);
  }
  if (!value.is_object()) {
    return std::unexpected(ExchangeError::invalid_type(value, "enum FormulaError"));
  }
  // Both an empty object and one with several keys stop here, which is what makes it valid to
  // dereference begin() below.
  if (value.size() != 1) {
    return std::unexpected(ExchangeError("invalid length " + std::to_string(value.size()) +
                                         ", expected map with a single key"));
  }
  auto member = value.begin();
  auto kind = kind_by_name(member.key());
  if (!kind) return std::unexpected(ExchangeError::unknown_variant(member.key(), all_names()));
  return read_struct_variant(*kind, member.value());
}

// The JSON library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types they write.
void to_json(Json& j, const FormulaError& error) { j = formula_error_to_json(error); }
void to_json(Json& j, RefKind kind) { j = ref_kind_to_json(kind); }

}  // namespace quorvex::types
