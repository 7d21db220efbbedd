// Sort keys, window functions, row filters, join and pivot elements, union columns.
#include "sheet/meta/transform_elements.hpp"

#include "types/cell_codec.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::cbor_read_id;
using types::cbor_write_id;
using types::cbor_write_id_field;

// Room a list reserves ahead from a stored count: 1 MiB worth of elements.
constexpr size_t kSortKeyReserve = 32768;
// 1048576 / 32768 gives 32 bytes for each element. These literals do not follow the types, so they
// stay the same when a struct grows, unlike the union column count below.
constexpr size_t kWindowFnReserve = 32768;
constexpr size_t kPairReserve = 32768;
// 1048576 / 80 = 13107.2, rounded down: a filter counts as 80 bytes.
constexpr size_t kFilterReserve = 13107;
// 1048576 / 48 = 21845.3, rounded down: a pivot column counts as 48 bytes.
constexpr size_t kPivotColumnReserve = 21845;
constexpr size_t kUnionColumnReserve = cbor::kListReserveBytes / sizeof(UnionColumn);

// Stored key names, which must match the writers letter for letter. The spelling is not uniform:
// sort keys use `headerId` and union columns `displayName`, while pivot columns and comparisons
// use `header_id`. Making them alike would leave stored records unreadable.
constexpr cbor::FieldLayout kSortKeyFields[] = {{"headerId"}, {"descending", false}};
constexpr cbor::RecordLayout kSortKeyLayout{"struct SortKey", kSortKeyFields};
constexpr cbor::FieldLayout kPivotColumnFields[] = {{"value_key"}, {"header_id"}};
constexpr cbor::RecordLayout kPivotColumnLayout{"struct PivotColumn", kPivotColumnFields};
constexpr cbor::FieldLayout kUnionColumnFields[] = {{"displayName"}, {"sources"}};
constexpr cbor::RecordLayout kUnionColumnLayout{"struct UnionColumn", kUnionColumnFields};
constexpr cbor::FieldLayout kCmpFields[] = {{"header_id"}, {"op"}, {"value"}};
constexpr cbor::RecordLayout kCmpLayout{"struct variant SelectFilter::Cmp", kCmpFields};

// A list whose elements are read by `read_elem`; a non-empty byte string fails on its first
// byte with the element type's expecting text.
template <class T, class ReadElem>
CborResult<std::vector<T>> read_list_of(CborReader& r, size_t reserve, ReadElem&& read_elem,
                                        std::string_view elem_expecting) {
  // The callback spells out its return type because it only ever returns an error; left to
  // deduction it would be a bare `std::unexpected` and not a result of `T`.
  return cbor::read_list<T>(r, reserve, read_elem, [elem_expecting](uint8_t b) -> CborResult<T> {
    return std::unexpected(cbor::refuse_byte(b, elem_expecting));
  });
}

CborResult<SortKey> read_sort_key(CborReader& r) {
  SortKey key;
  auto res = cbor::read_plain_record(r, kSortKeyLayout, [&](CborReader& rr, size_t i) {
    // Index 0 is the header id and anything else the direction, following `kSortKeyFields`. Both
    // branches give the same result type, which the conditional needs.
    return i == 0 ? cbor::assign(key.header_id, cbor_read_id<HeaderId>(rr))
                  : cbor::assign(key.descending, cbor::read_bool(rr));
  });
  if (!res) return std::unexpected(res.error());
  return key;
}

CborResult<PivotColumn> read_pivot_column(CborReader& r) {
  PivotColumn col;
  auto res = cbor::read_plain_record(r, kPivotColumnLayout, [&](CborReader& rr, size_t i) {
    return i == 0 ? cbor::assign(col.value_key, cbor::read_text(rr))
                  : cbor::assign(col.header_id, cbor_read_id<HeaderId>(rr));
  });
  if (!res) return std::unexpected(res.error());
  return col;
}

// Null becomes an empty optional instead of an error, the counterpart of `w.optional` in
// `cbor_write_union_columns`; any other item must read as a header id.
CborResult<std::optional<HeaderId>> read_union_source(CborReader& r) {
  return cbor::read_optional(r, cbor_read_id<HeaderId>);
}

CborResult<UnionColumn> read_union_column(CborReader& r) {
  UnionColumn col;
  auto res = cbor::read_plain_record(r, kUnionColumnLayout, [&](CborReader& rr, size_t i) {
    if (i == 0) return cbor::assign(col.display_name, cbor::read_text(rr));
    // The inner list is refused with "a string" because its elements are ids stored as texts,
    // while the list of columns around it names the struct.
    return cbor::assign(col.sources, read_list_of<std::optional<HeaderId>>(
                                         rr, types::kIdListReserve, read_union_source, "a string"));
  });
  if (!res) return std::unexpected(res.error());
  return col;
}

CborResult<HeaderIdPair> read_header_id_pair(CborReader& r) {
  // The pair is the two-element array that `cbor_write_join_on` writes; its order matters, since
  // the ids are told apart by position alone.
  return cbor::read_pair<HeaderId, HeaderId>(r, "a string", cbor_read_id<HeaderId>,
                                             cbor_read_id<HeaderId>);
}

}  // namespace

// ---- writers ----

void cbor_write_sort_keys(CborWriter& w, std::span<const SortKey> keys) {
  // A definite array: the count is fixed before the first element, so an empty list still writes
  // an array, with length 0.
  w.array(keys.size());
  for (const auto& key : keys) {
    w.map(2);
    cbor_write_id_field(w, "headerId", key.header_id);
    w.key("descending");
    w.boolean(key.descending);
  }
}

void cbor_write_order_by(CborWriter& w, std::span<const SortKey> keys) {
  w.key("order_by");
  cbor_write_sort_keys(w, keys);
}

void cbor_write_window_fn(CborWriter& w, const WindowFn& fn) {
  // The two forms differ in shape: a function without a column is a bare name, one with a column
  // is a one-entry map from name to header id. `has_column` must split the kinds where
  // `cbor_read_window_fn` does, at `RunningSum`, or the result cannot be read back.
  if (!fn.has_column()) {
    w.unit_variant(fn.name());
    return;
  }
  w.begin_variant(fn.name());
  cbor_write_id(w, fn.column());
}

void cbor_write_window_functions(CborWriter& w, std::span<const WindowFn> fns) {
  w.key("functions");
  w.array(fns.size());
  for (const auto& fn : fns) cbor_write_window_fn(w, fn);
}

void cbor_write_select_filter(CborWriter& w, const SelectFilter& filter) {
  const SelectFilter* node = &filter;
  // A chain of `not` is walked in a loop, so it adds no stack frames. Each step opens a one-entry
  // map whose value is whatever comes next, and such maps need no closing: not(not(all)) gives
  // {"not": {"not": "all"}}.
  while (const auto* n = std::get_if<SelectFilter::Not>(&node->node)) {
    w.begin_variant("not");
    node = &*n->operand;
  }
  // After the loop the node is never a `Not`, which is why the visitor has no branch for it; a new
  // filter type without a branch would silently write nothing and leave the entry without a value.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, SelectFilter::All>) {
          w.unit_variant("all");
        } else if constexpr (std::is_same_v<V, SelectFilter::Cmp>) {
          w.begin_variant("cmp");
          w.map(3);
          cbor_write_id_field(w, "header_id", v.header_id);
          w.key("op");
          write_unit_enum(w, kCompareOpNames, v.op);
          w.key("value");
          types::cbor_write_cell_value(w, v.value);
        } else if constexpr (std::is_same_v<V, SelectFilter::AllOf> ||
                             std::is_same_v<V, SelectFilter::AnyOf>) {
          w.begin_variant(std::is_same_v<V, SelectFilter::AllOf> ? "all_of" : "any_of");
          w.array(v.operands.size());
          // Each operand is a full filter entry and recurses, so nested lists use stack by depth.
          // An empty operand list is stored as an empty array under its name.
          for (const auto& operand : v.operands) cbor_write_select_filter(w, operand);
        }
      },
      node->node);
}

void cbor_write_join_on(CborWriter& w, std::span<const HeaderIdPair> pairs) {
  w.key("on");
  w.array(pairs.size());
  for (const auto& [first, second] : pairs) {
    // The pair has no keys, only positions, so swapping these two writes would swap the sides of
    // the join when read back.
    w.array(2);
    cbor_write_id(w, first);
    cbor_write_id(w, second);
  }
}

void cbor_write_join_kind(CborWriter& w, JoinKind kind) {
  w.key("kind");
  write_unit_enum(w, kJoinKindNames, kind);
}

void cbor_write_pivot_agg(CborWriter& w, PivotAgg agg) {
  w.key("agg");
  write_unit_enum(w, kPivotAggNames, agg);
}

void cbor_write_pivot_columns(CborWriter& w, std::span<const PivotColumn> columns) {
  w.key("columns");
  w.array(columns.size());
  for (const auto& col : columns) {
    w.map(2);
    w.key("value_key");
    w.text(col.value_key);
    cbor_write_id_field(w, "header_id", col.header_id);
  }
}

void cbor_write_union_columns(CborWriter& w, std::span<const UnionColumn> columns) {
  w.key("columns");
  w.array(columns.size());
  for (const auto& col : columns) {
    w.map(2);
    w.key("displayName");
    w.text(col.display_name);
    w.key("sources");
    w.array(col.sources.size());
    for (const auto& source : col.sources) {
      // A missing source is written as null and not skipped: the array head has already promised
      // `col.sources.size()` elements, and the other sources keep their positions.
      w.optional(source, [](CborWriter& ww, const HeaderId& id) { cbor_write_id(ww, id); });
    }
  }
}

void cbor_write_date_granularity(CborWriter& w, DateGranularity granularity) {
  w.key("date_granularity");
  write_unit_enum(w, kDateGranularityNames, granularity);
}

void cbor_write_bool_field(CborWriter& w, std::string_view name, bool value) {
  w.key(name);
  w.boolean(value);
}

void cbor_write_uint_field(CborWriter& w, std::string_view name, uint32_t value) {
  w.key(name);
  w.uint(value);
}

void cbor_write_string_field(CborWriter& w, std::string_view name, std::string_view value) {
  w.key(name);
  w.text(value);
}

void cbor_write_header_id_field(CborWriter& w, std::string_view name, const HeaderId& id) {
  types::cbor_write_id_field(w, name, id);
}

bool filter_nesting_within(const SelectFilter& filter, size_t limit) {
  // `limit` counts the levels still allowed, this node included. Not(All) passes with 2, as `All`
  // is reached with 1, and fails with 1, as `All` is reached with 0. The recursion stops after
  // `limit` levels, so the check itself does not run deep on an oversized filter.
  if (limit == 0) return false;
  if (const auto* n = std::get_if<SelectFilter::Not>(&filter.node))
    return filter_nesting_within(*n->operand, limit - 1);
  const std::vector<SelectFilter>* operands = nullptr;
  if (const auto* a = std::get_if<SelectFilter::AllOf>(&filter.node)) operands = &a->operands;
  if (const auto* a = std::get_if<SelectFilter::AnyOf>(&filter.node)) operands = &a->operands;
  if (const auto* c = std::get_if<SelectFilter::Cmp>(&filter.node)) {
    // A comparison has no operands, but its value may nest. The cell check applies its own bound,
    // and the levels left in `limit` are not passed on to it.
    return cell_nesting_within(c->value);
  }
  // Null here means `All`, which has nothing below it. An empty operand list also passes, because
  // only a present operand needs another level.
  if (operands) {
    for (const auto& operand : *operands) {
      if (!filter_nesting_within(operand, limit - 1)) return false;
    }
  }
  return true;
}

// ---- readers ----

CborResult<std::vector<SortKey>> cbor_read_sort_keys(CborReader& r) {
  return read_list_of<SortKey>(r, kSortKeyReserve, read_sort_key, kSortKeyLayout.expecting);
}

CborResult<WindowFn> cbor_read_window_fn(CborReader& r) {
  auto e = cbor::read_enum_entry(r, WindowFn::kNames);
  if (!e) return std::unexpected(e.error());
  // The name's index is cast straight to the kind, so `kNames` must follow the order of the enum.
  const auto kind = static_cast<WindowFn::Kind>(e->index);
  // Kinds before `RunningSum` have no column and those from it on need one. A new kind must go on
  // the proper side of that mark: a column-free one placed after it would be read as if a header
  // id followed.
  if (kind < WindowFn::Kind::RunningSum) {
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    return WindowFn::unit(kind);
  }
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  auto column = cbor_read_id<HeaderId>(r);
  if (!column) return std::unexpected(column.error());
  return WindowFn::over(kind, *column);
}

CborResult<std::vector<WindowFn>> cbor_read_window_fns(CborReader& r) {
  return read_list_of<WindowFn>(r, kWindowFnReserve, cbor_read_window_fn, "enum WindowFn");
}

CborResult<SelectFilter> cbor_read_select_filter(CborReader& r) {
  auto e = cbor::read_enum_entry(r, SelectFilter::kNames);
  if (!e) return std::unexpected(e.error());
  // The indexes follow `SelectFilter::kNames`: 0 is `all`, the only filter without a body, then 1
  // `cmp`, 2 `all_of`, 3 `any_of`, and `not` falls to the default case. Reordering the names would
  // change what stored filters mean.
  if (e->index == 0) {
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    return SelectFilter{SelectFilter::All{}};
  }
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  switch (e->index) {
    case 1: {
      SelectFilter::Cmp cmp;
      auto res = cbor::read_variant_payload(r, kCmpLayout, [&](CborReader& rr, size_t i) {
        switch (i) {
          case 0:
            return cbor::assign(cmp.header_id, cbor_read_id<HeaderId>(rr));
          case 1:
            return cbor::assign(cmp.op, cbor_read_cmp_op(rr));
          default:
            return cbor::assign(cmp.value, types::cbor_read_cell_value(rr));
        }
      });
      if (!res) return std::unexpected(res.error());
      return SelectFilter{std::move(cmp)};
    }
    case 2:
    case 3: {
      // Both lists have the same body, so it is read once and the index then decides which type
      // wraps it. This call leads back here for every operand.
      auto operands = cbor_read_select_filters(r);
      if (!operands) return std::unexpected(operands.error());
      if (e->index == 2) return SelectFilter{SelectFilter::AllOf{std::move(*operands)}};
      return SelectFilter{SelectFilter::AnyOf{std::move(*operands)}};
    }
    default: {
      // Recurses once for each `not`, where the writer loops, so a long chain that costs the
      // writer no stack does cost it here.
      auto operand = cbor_read_select_filter(r);
      if (!operand) return std::unexpected(operand.error());
      return SelectFilter{SelectFilter::Not{std::move(*operand)}};
    }
  }
}

CborResult<std::vector<SelectFilter>> cbor_read_select_filters(CborReader& r) {
  return read_list_of<SelectFilter>(r, kFilterReserve, cbor_read_select_filter,
                                    "enum SelectFilter");
}

CborResult<CompareOp> cbor_read_cmp_op(CborReader& r) {
  // The table also serves `write_unit_enum` on the writing side, so one change to its order or
  // spelling affects both directions and every record already stored.
  return read_unit_enum<CompareOp>(r, kCompareOpNames);
}

CborResult<std::vector<HeaderIdPair>> cbor_read_header_id_pairs(CborReader& r) {
  return read_list_of<HeaderIdPair>(r, kPairReserve, read_header_id_pair, cbor::kPairText);
}

CborResult<JoinKind> cbor_read_join_kind(CborReader& r) {
  return read_unit_enum<JoinKind>(r, kJoinKindNames);
}

CborResult<PivotAgg> cbor_read_pivot_agg(CborReader& r) {
  return read_unit_enum<PivotAgg>(r, kPivotAggNames);
}

CborResult<std::vector<PivotColumn>> cbor_read_pivot_columns(CborReader& r) {
  return read_list_of<PivotColumn>(r, kPivotColumnReserve, read_pivot_column,
                                   kPivotColumnLayout.expecting);
}

CborResult<std::vector<UnionColumn>> cbor_read_union_columns(CborReader& r) {
  // The only reserve count here computed from the element's size, so it adapts when `UnionColumn`
  // changes.
  return read_list_of<UnionColumn>(r, kUnionColumnReserve, read_union_column,
                                   kUnionColumnLayout.expecting);
}

CborResult<DateGranularity> cbor_read_date_granularity(CborReader& r) {
  return read_unit_enum<DateGranularity>(r, kDateGranularityNames);
}

}  // namespace quorvex::sheet::meta
