// Row-to-row links: `Reference` (one directed entry-to-entry link through a reference column)
// and the two settings of a reference column, `OnDelete` and `RelationKind`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "types/date_time.hpp"
#include "types/exchange_error.hpp"
#include "types/id.hpp"

namespace quorvex::types {

// What happens to the source entry's reference cell when the target entry is deleted.
enum class OnDelete : uint8_t { Restrict, SetNull, Cascade };
// Declared cardinality; informational at the storage level.
enum class RelationKind : uint8_t { OneToOne, OneToMany, ManyToMany };

inline constexpr std::array<OnDelete, 3> kAllOnDelete = {OnDelete::Restrict, OnDelete::SetNull,
                                                         OnDelete::Cascade};
inline constexpr std::array<RelationKind, 3> kAllRelationKinds = {
    RelationKind::OneToOne, RelationKind::OneToMany, RelationKind::ManyToMany};

// "restrict", "set_null", "cascade".
std::string_view on_delete_name(OnDelete value);
// "one_to_one", "one_to_many", "many_to_many".
std::string_view relation_kind_name(RelationKind value);
// Exact names only; nothing for any other text.
std::optional<OnDelete> parse_on_delete(std::string_view name);
std::optional<RelationKind> parse_relation_kind(std::string_view name);

// Exchange form: the bare name as a JSON string; any other value or name is rejected.
nlohmann::json on_delete_to_json(OnDelete value);
std::expected<OnDelete, ExchangeError> on_delete_from_json(const nlohmann::json& value);
nlohmann::json relation_kind_to_json(RelationKind value);
std::expected<RelationKind, ExchangeError> relation_kind_from_json(const nlohmann::json& value);

void to_json(nlohmann::json& j, OnDelete value);
void to_json(nlohmann::json& j, RelationKind value);

// One directed link from a source entry to a target entry, made through a reference column.
struct Reference {
  WorkspaceId workspace_id;  // holds both entries
  EntryId source_entry;      // whose reference cell holds the link
  EntryId target_entry;      // linked to
  HeaderId via_header;       // the reference column of the source entry's sheet
  DateTime created_at;       // when the link was made

  bool operator==(const Reference&) const = default;
};

}  // namespace quorvex::types
