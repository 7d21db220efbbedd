// The definition of a derived sheet (`DerivedTransform`: group, dedupe, select, join, union,
// top_n, window, pivot, unpivot) and its components: sort keys, window functions, row filters,
// join and pivot settings, union columns. Plain values; nothing here computes rows. Variant and
// field orders are part of the stored formats (names and positions).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sheet/domain/box.hpp"
#include "types/id.hpp"
#include "types/value.hpp"

namespace quorvex::sheet {

using types::CellValue;
using types::HeaderId;
using types::SheetId;

// One ordering column.
struct SortKey {
  HeaderId header_id;
  bool descending = false;
  bool operator==(const SortKey&) const = default;
};

// A window function evaluated per row over an ordered partition; the last three read a column.
class WindowFn {
 public:
  enum class Kind : uint8_t { RowNumber, RunningCount, Rank, DenseRank, RunningSum, Lag, Lead };
  static constexpr std::array<std::string_view, 7> kNames = {
      "row_number", "running_count", "rank", "dense_rank", "running_sum", "lag", "lead"};

  // row_number.
  WindowFn() = default;
  // A function without a column (row_number, running_count, rank, dense_rank).
  static WindowFn unit(Kind kind) { return WindowFn(kind, HeaderId()); }
  // A function over a column (running_sum, lag, lead).
  static WindowFn over(Kind kind, HeaderId column) { return WindowFn(kind, column); }

  Kind kind() const { return kind_; }
  bool has_column() const { return kind_ >= Kind::RunningSum; }
  // The column read; meaningful only when `has_column()`.
  const HeaderId& column() const { return column_; }
  std::string_view name() const { return kNames[static_cast<size_t>(kind_)]; }

  bool operator==(const WindowFn&) const = default;

 private:
  WindowFn(Kind kind, HeaderId column) : kind_(kind), column_(column) {}
  Kind kind_ = Kind::RowNumber;
  HeaderId column_;
};

enum class CompareOp : uint8_t {
  Eq,
  Ne,
  Gt,
  Ge,
  Lt,
  Le,
  Contains,
  NotContains,
  StartsWith,
  EndsWith,
  IsEmpty,
  IsNotEmpty,
};
inline constexpr std::array<std::string_view, 12> kCompareOpNames = {
    "eq",       "ne",           "gt",          "ge",        "lt",       "le",
    "contains", "not_contains", "starts_with", "ends_with", "is_empty", "is_not_empty"};

// A row predicate: a tree of single-column comparisons under all_of, any_of and not.
struct SelectFilter {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Cmp {
    HeaderId header_id;
    CompareOp op = CompareOp::Eq;
    CellValue value;  // always present, also for is_empty / is_not_empty
    bool operator==(const Cmp&) const = default;
  };
  struct AllOf {
    std::vector<SelectFilter> operands;
    bool operator==(const AllOf&) const = default;
  };
  struct AnyOf {
    std::vector<SelectFilter> operands;
    bool operator==(const AnyOf&) const = default;
  };
  struct Not {
    Box<SelectFilter> operand;
    bool operator==(const Not&) const = default;
  };
  // Alternatives in declaration order.
  using Node = std::variant<All, Cmp, AllOf, AnyOf, Not>;
  static constexpr std::array<std::string_view, 5> kNames = {"all", "cmp", "all_of", "any_of",
                                                             "not"};

  Node node = All{};

  bool operator==(const SelectFilter&) const = default;
};

enum class JoinKind : uint8_t { Inner, Left };
inline constexpr std::array<std::string_view, 2> kJoinKindNames = {"inner", "left"};

enum class PivotAgg : uint8_t { Sum, Count, Avg, Min, Max };
inline constexpr std::array<std::string_view, 5> kPivotAggNames = {"sum", "count", "avg", "min",
                                                                   "max"};

enum class DateGranularity : uint8_t { Day, Month, Year };
inline constexpr std::array<std::string_view, 3> kDateGranularityNames = {"day", "month", "year"};

// One output column of a pivot.
struct PivotColumn {
  std::string value_key;
  HeaderId header_id;
  bool operator==(const PivotColumn&) const = default;
};

// One output column of a union: its name and, per source sheet, the column it takes (or none).
struct UnionColumn {
  std::string display_name;
  std::vector<std::optional<HeaderId>> sources;
  bool operator==(const UnionColumn&) const = default;
};

using HeaderIdPair = std::pair<HeaderId, HeaderId>;

// The variants of `DerivedTransform`, declared at namespace level so that their member
// defaults are complete where the variant is built.
namespace transforms {

struct Group {
  SheetId source_sheet_id;
  std::vector<HeaderId> source_group_header_ids;
  bool include_empty = false;
  DateGranularity date_granularity = DateGranularity::Day;
  bool operator==(const Group&) const = default;
};
struct Dedupe {
  SheetId source_sheet_id;
  std::vector<HeaderId> on_header_ids;
  std::vector<HeaderId> project_header_ids;
  bool operator==(const Dedupe&) const = default;
};
struct Select {
  SheetId source_sheet_id;
  SelectFilter filter;
  std::vector<HeaderId> project_header_ids;
  bool operator==(const Select&) const = default;
};
struct Join {
  SheetId left_sheet_id;
  SheetId right_sheet_id;
  std::vector<HeaderIdPair> on;
  JoinKind kind = JoinKind::Inner;
  std::vector<HeaderId> project_left;
  std::vector<HeaderId> project_right;
  bool expand = false;
  bool operator==(const Join&) const = default;
};
struct Union {
  std::vector<SheetId> sources;
  std::vector<UnionColumn> columns;
  bool operator==(const Union&) const = default;
};
struct TopN {
  SheetId source_sheet_id;
  std::vector<HeaderId> partition_by;
  std::vector<SortKey> order_by;
  uint32_t n = 0;
  std::vector<HeaderId> project_header_ids;
  bool operator==(const TopN&) const = default;
};
struct Window {
  SheetId source_sheet_id;
  std::vector<HeaderId> partition_by;
  std::vector<SortKey> order_by;
  std::vector<WindowFn> functions;
  std::vector<HeaderId> project_header_ids;
  bool operator==(const Window&) const = default;
};
struct Pivot {
  SheetId source_sheet_id;
  std::vector<HeaderId> row_header_ids;
  HeaderId col_dim_header_id;
  HeaderId value_header_id;
  PivotAgg agg = PivotAgg::Sum;
  std::vector<PivotColumn> columns;
  uint32_t max_cols = 0;
  bool operator==(const Pivot&) const = default;
};
struct Unpivot {
  SheetId source_sheet_id;
  std::vector<HeaderId> id_header_ids;
  std::vector<HeaderId> value_header_ids;
  std::string attr_name;
  std::string value_name;
  bool operator==(const Unpivot&) const = default;
};
}  // namespace transforms

struct DerivedTransform {
  using Group = transforms::Group;
  using Dedupe = transforms::Dedupe;
  using Select = transforms::Select;
  using Join = transforms::Join;
  using Union = transforms::Union;
  using TopN = transforms::TopN;
  using Window = transforms::Window;
  using Pivot = transforms::Pivot;
  using Unpivot = transforms::Unpivot;

  // Alternatives in declaration order; the wire names below, by position.
  using Variant = std::variant<Group, Dedupe, Select, Join, Union, TopN, Window, Pivot, Unpivot>;
  static constexpr std::array<std::string_view, 9> kNames = {
      "group", "dedupe", "select", "join", "union", "top_n", "window", "pivot", "unpivot"};

  Variant value;

  // The sheets read: the left then the right sheet of a join (also when equal), a copy of a
  // union's sources in stored order, otherwise the one source sheet.
  std::vector<SheetId> source_sheet_ids() const;

  bool operator==(const DerivedTransform&) const = default;
};

}  // namespace quorvex::sheet
