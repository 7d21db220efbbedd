// Names and exchange form of the reference column settings.
#include "types/reference.hpp"

#include <vector>

namespace quorvex::types {
namespace {

// Positions must match the enumerator values in OnDelete, and likewise below for RelationKind:
// writing indexes the table by the value, and reading casts the found position back.
constexpr std::array<std::string_view, 3> kOnDeleteNames = {"restrict", "set_null", "cascade"};
constexpr std::array<std::string_view, 3> kRelationKindNames = {"one_to_one", "one_to_many",
                                                                "many_to_many"};

// E cannot be deduced from the arguments, so callers name it. The found position becomes the
// enumerator: "set_null" sits at index 1, which is OnDelete::SetNull.
template <class E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class E, std::size_t N>
std::expected<E, ExchangeError> read_name(const std::array<std::string_view, N>& names,
                                          const nlohmann::json& value, std::string_view what) {
  // The type test has to come first, because get_ref throws when the value is not a string.
  if (!value.is_string()) return std::unexpected(ExchangeError::invalid_type(value, what));
  const auto& name = value.get_ref<const std::string&>();
  auto found = find_name<E>(names, name);
  if (!found) {
    // The error receives the whole table, so it can list every accepted name.
    return std::unexpected(ExchangeError::unknown_variant(
        name, std::vector<std::string_view>(names.begin(), names.end())));
  }
  return *found;
}

}  // namespace

// The index is not range-checked: the value must be a declared enumerator, not a cast from some
// larger number.
std::string_view on_delete_name(OnDelete value) {
  return kOnDeleteNames[static_cast<std::size_t>(value)];
}

std::string_view relation_kind_name(RelationKind value) {
  return kRelationKindNames[static_cast<std::size_t>(value)];
}

std::optional<OnDelete> parse_on_delete(std::string_view name) {
  return find_name<OnDelete>(kOnDeleteNames, name);
}

std::optional<RelationKind> parse_relation_kind(std::string_view name) {
  return find_name<RelationKind>(kRelationKindNames, name);
}

nlohmann::json on_delete_to_json(OnDelete value) { return nlohmann::json(on_delete_name(value)); }

std::expected<OnDelete, ExchangeError> on_delete_from_json(const nlohmann::json& value) {
  return read_name<OnDelete>(kOnDeleteNames, value, "enum OnDelete");
}

nlohmann::json relation_kind_to_json(RelationKind value) {
  return nlohmann::json(relation_kind_name(value));
}

std::expected<RelationKind, ExchangeError> relation_kind_from_json(const nlohmann::json& value) {
  return read_name<RelationKind>(kRelationKindNames, value, "enum RelationKind");
}

// The JSON library finds these overloads by argument-dependent lookup; without them it would write
// an enum as its underlying integer instead of its name.
void to_json(nlohmann::json& j, OnDelete value) { j = on_delete_to_json(value); }
void to_json(nlohmann::json& j, RelationKind value) { j = relation_kind_to_json(value); }

}  // namespace quorvex::types
