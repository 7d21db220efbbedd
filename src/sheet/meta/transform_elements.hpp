// Stored CBOR form of the small elements of derived-sheet definitions and ordered columns: sort
// keys, window functions, row filters and their operators, join pairs and kinds, pivot
// aggregates and columns, union columns and date granularities. Field writers append a key and
// its value to a map the caller opened; element writers append one item. Readers read one item
// at the reader's position with the shared reading rules.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "sheet/domain/transform.hpp"
#include "sheet/meta/common.hpp"

namespace quorvex::sheet::meta {

// ---- writers ----

// An array of {"headerId": id, "descending": bool} maps.
void cbor_write_sort_keys(CborWriter& w, std::span<const SortKey> keys);
// "order_by" and the sort keys.
void cbor_write_order_by(CborWriter& w, std::span<const SortKey> keys);
// A bare name, or {name: column id} for running_sum, lag and lead.
void cbor_write_window_fn(CborWriter& w, const WindowFn& fn);
// "functions" and an array of window functions.
void cbor_write_window_functions(CborWriter& w, std::span<const WindowFn> fns);
// "all" alone, {"cmp": {"header_id", "op", "value"}}, {"all_of"|"any_of": [..]}, {"not": ..}.
// Chains of `not` are written by a loop. The caller bounds the nesting (filter_nesting_within).
void cbor_write_select_filter(CborWriter& w, const SelectFilter& filter);
// "on" and an array of [first, second] id arrays.
void cbor_write_join_on(CborWriter& w, std::span<const HeaderIdPair> pairs);
void cbor_write_join_kind(CborWriter& w, JoinKind kind);
void cbor_write_pivot_agg(CborWriter& w, PivotAgg agg);
// "columns" and an array of {"value_key", "header_id"} maps.
void cbor_write_pivot_columns(CborWriter& w, std::span<const PivotColumn> columns);
// "columns" and an array of {"displayName", "sources"} maps, a source without column as null.
void cbor_write_union_columns(CborWriter& w, std::span<const UnionColumn> columns);
void cbor_write_date_granularity(CborWriter& w, DateGranularity granularity);
void cbor_write_bool_field(CborWriter& w, std::string_view name, bool value);
void cbor_write_uint_field(CborWriter& w, std::string_view name, uint32_t value);
void cbor_write_string_field(CborWriter& w, std::string_view name, std::string_view value);
void cbor_write_header_id_field(CborWriter& w, std::string_view name, const HeaderId& id);

// True when `filter` nests at most `limit` filter nodes in one another.
bool filter_nesting_within(const SelectFilter& filter, size_t limit);

// ---- readers ----

// An array of sort-key maps ("headerId" required, "descending" false when missing).
CborResult<std::vector<SortKey>> cbor_read_sort_keys(CborReader& r);
CborResult<WindowFn> cbor_read_window_fn(CborReader& r);
CborResult<std::vector<WindowFn>> cbor_read_window_fns(CborReader& r);
CborResult<SelectFilter> cbor_read_select_filter(CborReader& r);
CborResult<std::vector<SelectFilter>> cbor_read_select_filters(CborReader& r);
CborResult<CompareOp> cbor_read_cmp_op(CborReader& r);
// An array of 2-element id arrays ("invalid length {n}, expected a tuple of size 2").
CborResult<std::vector<HeaderIdPair>> cbor_read_header_id_pairs(CborReader& r);
CborResult<JoinKind> cbor_read_join_kind(CborReader& r);
CborResult<PivotAgg> cbor_read_pivot_agg(CborReader& r);
CborResult<std::vector<PivotColumn>> cbor_read_pivot_columns(CborReader& r);
CborResult<std::vector<UnionColumn>> cbor_read_union_columns(CborReader& r);
CborResult<DateGranularity> cbor_read_date_granularity(CborReader& r);

}  // namespace quorvex::sheet::meta
