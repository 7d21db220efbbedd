// A table's stored definition (`Sheet`): identity, columns, stamps, sheet-level aggregates with
// their bookkeeping stamps, what produces its rows (`SheetKind`), its write mode, mutation policy
// and internal flag. Variant and field orders are part of the stored formats.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sheet/domain/header.hpp"
#include "sheet/domain/transform.hpp"
#include "types/cell_codec.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

using types::CellMap;
using types::WorkspaceId;

// The bookkeeping of one aggregate slot; carried unchanged by the record.
struct AggregateStamp {
  uint64_t epoch = 0;
  std::map<std::pair<SheetId, HeaderId>, uint64_t> column_versions;
  uint32_t abi = 0;
  bool operator==(const AggregateStamp&) const = default;
};

// How a derived sheet's rows are made and which of its columns hold the row key.
struct DerivedSpec {
  DerivedTransform transform;
  HeaderId key_header_id;
  std::vector<HeaderId> key_header_ids;
  bool operator==(const DerivedSpec&) const = default;
};

// `normal` (user-authored) or `derived` from a transform.
struct SheetKind {
  struct Normal {
    bool operator==(const Normal&) const = default;
  };
  using Variant = std::variant<Normal, DerivedSpec>;
  static constexpr std::array<std::string_view, 2> kNames = {"normal", "derived"};

  Variant value = Normal{};

  bool is_derived() const { return value.index() == 1; }
  bool operator==(const SheetKind&) const = default;
};

enum class WriteMode : uint8_t { Strong, Ingest };
inline constexpr std::array<std::string_view, 2> kWriteModeNames = {"strong", "ingest"};

enum class MutationPolicy : uint8_t { Mutable, AppendOnly, SystemManaged };
inline constexpr std::array<std::string_view, 3> kMutationPolicyNames = {"mutable", "append_only",
                                                                         "system_managed"};

struct Sheet {
  SheetId id;
  WorkspaceId workspace_id;
  std::string name;
  std::optional<std::string> description;
  std::vector<Header> headers;
  HeaderId primary_key_header_id;
  DateTime created_at;
  DateTime updated_at;
  UserId created_by;
  std::optional<TaskId> created_task_id;
  uint32_t schema_version = 0;
  std::optional<DateTime> deleted_at;
  // Keyed by the id of a scalar header, in ascending id order.
  CellMap aggregates;
  std::map<HeaderId, AggregateStamp> aggregate_stamps;
  uint32_t row_formula_abi = 0;
  SheetKind kind;
  WriteMode write_mode = WriteMode::Strong;
  MutationPolicy mutation_policy = MutationPolicy::Mutable;
  bool internal = false;
  bool operator==(const Sheet&) const = default;
};

}  // namespace quorvex::sheet
