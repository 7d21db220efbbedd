// One column of a sheet (`Header`) with its type and parameters (`HeaderMeta`, twelve variants),
// select choices (`SelectOption`), display settings, ordered-column specification and
// provenance. Variant and field orders are part of the stored formats.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/decimal.hpp"
#include "sheet/domain/box.hpp"
#include "sheet/domain/transform.hpp"
#include "types/date_time.hpp"
#include "types/id.hpp"
#include "types/reference.hpp"
#include "types/value.hpp"

namespace quorvex::sheet {

using platform::Decimal;
using types::DateTime;
using types::OnDelete;
using types::RelationKind;
using types::SelectOptionId;
using types::TaskId;
using types::UserId;

// One choice of a select column.
struct SelectOption {
  SelectOptionId id;
  std::string label;
  std::optional<std::string> color;
  bool operator==(const SelectOption&) const = default;
};

struct HeaderMeta;

// The parameters of each column type, in declaration order.
struct TextMeta {
  std::optional<uint32_t> max_length;
  bool multiline = false;
  std::optional<std::string> pattern;
  bool operator==(const TextMeta&) const = default;
};
struct NumberMeta {
  uint32_t precision = 0;
  // Bounds keep their scale: 1.5 and 1.50 are stored differently.
  std::optional<Decimal> min;
  std::optional<Decimal> max;
  std::optional<std::string> unit;
  bool operator==(const NumberMeta&) const = default;
};
struct BoolMeta {
  bool operator==(const BoolMeta&) const = default;
};
struct DateMeta {
  bool with_time = false;
  std::optional<std::string> tz;
  bool operator==(const DateMeta&) const = default;
};
struct SingleSelectMeta {
  std::vector<SelectOption> options;
  bool allow_other = false;
  bool operator==(const SingleSelectMeta&) const = default;
};
struct MultiSelectMeta {
  std::vector<SelectOption> options;
  std::optional<uint32_t> max_selections;
  bool operator==(const MultiSelectMeta&) const = default;
};
struct ReferenceMeta {
  types::SheetId target_sheet_id;
  types::HeaderId target_header_id;
  RelationKind relation = RelationKind::OneToOne;
  OnDelete on_delete = OnDelete::Restrict;
  bool operator==(const ReferenceMeta&) const = default;
};
struct AttachmentMeta {
  std::optional<uint32_t> max_files;
  std::vector<std::string> allowed_types;
  std::optional<uint64_t> max_size_bytes;
  bool operator==(const AttachmentMeta&) const = default;
};
struct UserMeta {
  bool multiple = false;
  bool workspace_scoped = false;
  bool operator==(const UserMeta&) const = default;
};
struct JsonMeta {
  // A present JSON null is stored like an absent schema and reads back absent.
  std::optional<nlohmann::json> schema;
  bool operator==(const JsonMeta&) const = default;
};
struct ComputedMeta {
  Box<HeaderMeta> return_type;
  bool operator==(const ComputedMeta&) const = default;
};
struct AutoMeta {
  bool operator==(const AutoMeta&) const = default;
};

// A column's type: a tree (a computed type owns its result type), never shared.
struct HeaderMeta {
  using Variant =
      std::variant<TextMeta, NumberMeta, BoolMeta, DateMeta, SingleSelectMeta, MultiSelectMeta,
                   ReferenceMeta, AttachmentMeta, UserMeta, JsonMeta, ComputedMeta, AutoMeta>;
  static constexpr std::array<std::string_view, 12> kNames = {
      "text",      "number",     "bool", "date", "single_select", "multi_select",
      "reference", "attachment", "user", "json", "computed",      "auto"};

  Variant value = TextMeta{};

  std::string_view name() const { return kNames[value.index()]; }
  bool operator==(const HeaderMeta&) const = default;
};

struct HeaderDisplay {
  std::optional<std::string> format;
  std::optional<std::string> color;
  std::optional<uint32_t> width;
  bool hidden = false;
  bool operator==(const HeaderDisplay&) const = default;
};

// `Row`: every entry has a cell in the column; `Scalar`: one sheet-level aggregate slot.
enum class HeaderKind : uint8_t { Row, Scalar };
inline constexpr std::array<std::string_view, 2> kHeaderKindNames = {"row", "scalar"};

// A column whose values the system computes over the whole column in sort order.
struct OrderedSpec {
  std::vector<types::HeaderId> partition_by;
  std::vector<SortKey> order_by;
  WindowFn func = WindowFn::unit(WindowFn::Kind::RowNumber);
  bool operator==(const OrderedSpec&) const = default;
};

// Who added a column, under which task and when; all absent when nothing was recorded.
struct StructureProvenance {
  std::optional<UserId> actor;
  std::optional<TaskId> task_id;
  std::optional<DateTime> at;
  bool operator==(const StructureProvenance&) const = default;
};

struct Header {
  types::HeaderId id;
  std::string code;
  std::string display_name;
  HeaderMeta meta;
  std::optional<std::string> formula;
  bool required = false;
  bool unique = false;
  std::optional<CellValue> default_value;
  HeaderDisplay display;
  uint32_t order = 0;
  HeaderKind kind = HeaderKind::Row;
  bool inferred = false;
  std::optional<OrderedSpec> ordered;
  StructureProvenance provenance;
  bool operator==(const Header&) const = default;
};

}  // namespace quorvex::sheet
