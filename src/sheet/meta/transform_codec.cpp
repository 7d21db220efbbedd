// Derived transforms and sheet kinds in CBOR.
#include "sheet/meta/transform_codec.hpp"

#include "sheet/meta/transform_elements.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::cbor_read_id;
using types::cbor_read_id_list;
using types::cbor_write_id;
using types::cbor_write_id_field;
using DT = DerivedTransform;

// In these tables the position of a field is its stored position and the index `FieldsReader`
// switches on. Reordering or inserting an entry therefore means changing the matching `case`
// labels and the writer's order too; a changed order also shifts the meaning of records stored as
// positional arrays.
constexpr cbor::FieldLayout kGroupFields[] = {{"source_sheet_id"},
                                              {"source_group_header_ids"},
                                              {"include_empty", false, true},
                                              {"date_granularity", false, true}};
constexpr cbor::FieldLayout kDedupeFields[] = {
    {"source_sheet_id"}, {"on_header_ids"}, {"project_header_ids"}};
constexpr cbor::FieldLayout kSelectFields[] = {
    {"source_sheet_id"}, {"filter"}, {"project_header_ids"}};
// `expand` stands last because a defaulted field can be left off the end of a positional array
// without moving the others, which keep indexes 0 to 5.
constexpr cbor::FieldLayout kJoinFields[] = {
    {"left_sheet_id"}, {"right_sheet_id"},     {"on"}, {"kind"}, {"project_left"},
    {"project_right"}, {"expand", false, true}};
constexpr cbor::FieldLayout kUnionFields[] = {{"sources"}, {"columns"}};
constexpr cbor::FieldLayout kTopNFields[] = {
    {"source_sheet_id"}, {"partition_by"}, {"order_by"}, {"n"}, {"project_header_ids"}};
constexpr cbor::FieldLayout kWindowFields[] = {
    {"source_sheet_id"}, {"partition_by"}, {"order_by"}, {"functions"}, {"project_header_ids"}};
constexpr cbor::FieldLayout kPivotFields[] = {{"source_sheet_id"},
                                              {"row_header_ids"},
                                              {"col_dim_header_id"},
                                              {"value_header_id"},
                                              {"agg"},
                                              {"columns"},
                                              {"max_cols", false, true}};
constexpr cbor::FieldLayout kUnpivotFields[] = {
    {"source_sheet_id"}, {"id_header_ids"}, {"value_header_ids"}, {"attr_name"}, {"value_name"}};

// By variant position.
constexpr cbor::RecordLayout kLayouts[] = {
    {"struct variant DerivedTransform::Group", kGroupFields},
    {"struct variant DerivedTransform::Dedupe", kDedupeFields},
    {"struct variant DerivedTransform::Select", kSelectFields},
    {"struct variant DerivedTransform::Join", kJoinFields},
    {"struct variant DerivedTransform::Union", kUnionFields},
    {"struct variant DerivedTransform::TopN", kTopNFields},
    {"struct variant DerivedTransform::Window", kWindowFields},
    {"struct variant DerivedTransform::Pivot", kPivotFields},
    {"struct variant DerivedTransform::Unpivot", kUnpivotFields},
};

// Same order as the writes in `cbor_write_sheet_kind` and the switch in `read_derived_spec`; index
// 0 is the nested transform, so a spec holds a complete variant entry inside its own map.
constexpr cbor::FieldLayout kSpecFields[] = {
    {"transform"}, {"key_header_id"}, {"key_header_ids", false}};
constexpr cbor::RecordLayout kSpecLayout{"struct DerivedSpec", kSpecFields};

// The fields of each variant, as a map in declaration order.
struct FieldsWriter {
  CborWriter& w;

  void operator()(const DT::Group& v) {
    // The count goes out before the pairs and nothing corrects it later, so it must equal the
    // number of fields written below. With 4 announced and 5 written, a reader would take the
    // fifth key as the next item of the enclosing structure. The same holds for each overload
    // here.
    w.map(4);
    cbor_write_id_field(w, "source_sheet_id", v.source_sheet_id);
    cbor_write_header_ids_field(w, "source_group_header_ids", v.source_group_header_ids);
    cbor_write_bool_field(w, "include_empty", v.include_empty);
    // Writes its own key as well as the value, so it accounts for the fourth pair by itself.
    cbor_write_date_granularity(w, v.date_granularity);
  }
  void operator()(const DT::Dedupe& v) {
    w.map(3);
    cbor_write_id_field(w, "source_sheet_id", v.source_sheet_id);
    cbor_write_header_ids_field(w, "on_header_ids", v.on_header_ids);
    cbor_write_header_ids_field(w, "project_header_ids", v.project_header_ids);
  }
  void operator()(const DT::Select& v) {
    w.map(3);
    cbor_write_id_field(w, "source_sheet_id", v.source_sheet_id);
    w.key("filter");
    // Recurses through the filter's operands, and nothing here limits the depth: the filter has to
    // be checked with `filter_nesting_within` before the write starts.
    cbor_write_select_filter(w, v.filter);
    cbor_write_header_ids_field(w, "project_header_ids", v.project_header_ids);
  }
  void operator()(const DT::Join& v) {
    w.map(7);
    cbor_write_id_field(w, "left_sheet_id", v.left_sheet_id);
    cbor_write_id_field(w, "right_sheet_id", v.right_sheet_id);
    // The `on` and `kind` helpers take no name because they put out their fixed keys themselves;
    // adding a `w.key` in front of them would leave two keys in a row and break the map.
    cbor_write_join_on(w, v.on);
    cbor_write_join_kind(w, v.kind);
    cbor_write_header_ids_field(w, "project_left", v.project_left);
    cbor_write_header_ids_field(w, "project_right", v.project_right);
    cbor_write_bool_field(w, "expand", v.expand);
  }
  void operator()(const DT::Union& v) {
    w.map(2);
    // The id list helper writes only the array, unlike the union column helper below, which brings
    // its own key.
    w.key("sources");
    types::cbor_write_id_list(w, v.sources);
    cbor_write_union_columns(w, v.columns);
  }
  void operator()(const DT::TopN& v) {
    w.map(5);
    cbor_write_id_field(w, "source_sheet_id", v.source_sheet_id);
    cbor_write_header_ids_field(w, "partition_by", v.partition_by);
    cbor_write_order_by(w, v.order_by);
    // A 32-bit value on both sides: `FieldsReader` takes it back with `read_u32`, so widening the
    // field here alone would store numbers that the reader cannot hold.
    cbor_write_uint_field(w, "n", v.n);
    cbor_write_header_ids_field(w, "project_header_ids", v.project_header_ids);
  }
  void operator()(const DT::Window& v) {
    w.map(5);
    cbor_write_id_field(w, "source_sheet_id", v.source_sheet_id);
    cbor_write_header_ids_field(w, "partition_by", v.partition_by);
    cbor_write_order_by(w, v.order_by);
    cbor_write_window_functions(w, v.functions);
    cbor_write_header_ids_field(w, "project_header_ids", v.project_header_ids);
  }
  void operator()(const DT::Pivot& v) {
    w.map(7);
    cbor_write_id_field(w, "source_sheet_id", v.source_sheet_id);
    cbor_write_header_ids_field(w, "row_header_ids", v.row_header_ids);
    cbor_write_header_id_field(w, "col_dim_header_id", v.col_dim_header_id);
    cbor_write_header_id_field(w, "value_header_id", v.value_header_id);
    // `agg`, `columns` and `max_cols` are fields 4, 5 and 6 of `kPivotFields`; the first two get
    // their keys inside the helpers, which together with the five named fields makes the 7 pairs
    // announced.
    cbor_write_pivot_agg(w, v.agg);
    cbor_write_pivot_columns(w, v.columns);
    cbor_write_uint_field(w, "max_cols", v.max_cols);
  }
  void operator()(const DT::Unpivot& v) {
    w.map(5);
    cbor_write_id_field(w, "source_sheet_id", v.source_sheet_id);
    cbor_write_header_ids_field(w, "id_header_ids", v.id_header_ids);
    cbor_write_header_ids_field(w, "value_header_ids", v.value_header_ids);
    cbor_write_string_field(w, "attr_name", v.attr_name);
    cbor_write_string_field(w, "value_name", v.value_name);
  }
};

// Reads field `i` of each variant into `v`.
struct FieldsReader {
  CborReader& r;
  // Position in the layout of the variant being visited, not in the input: a map with its keys in
  // another order still arrives here with the index of the matching field.
  size_t i;

  CborResult<void> operator()(DT::Group& v) {
    // The last field is the `default` in each of these switches, so any index past the layout
    // would overwrite it. The layout and the cases must grow together: a fifth group field without
    // a new case would be read as a date granularity.
    switch (i) {
      case 0:
        return cbor::assign(v.source_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.source_group_header_ids, cbor_read_header_ids(r));
      case 2:
        return cbor::assign(v.include_empty, cbor::read_bool(r));
      default:
        return cbor::assign(v.date_granularity, cbor_read_date_granularity(r));
    }
  }
  CborResult<void> operator()(DT::Dedupe& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.source_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.on_header_ids, cbor_read_header_ids(r));
      default:
        return cbor::assign(v.project_header_ids, cbor_read_header_ids(r));
    }
  }
  CborResult<void> operator()(DT::Select& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.source_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.filter, cbor_read_select_filter(r));
      default:
        return cbor::assign(v.project_header_ids, cbor_read_header_ids(r));
    }
  }
  CborResult<void> operator()(DT::Join& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.left_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.right_sheet_id, cbor_read_id<SheetId>(r));
      case 2:
        return cbor::assign(v.on, cbor_read_header_id_pairs(r));
      case 3:
        return cbor::assign(v.kind, cbor_read_join_kind(r));
      case 4:
        return cbor::assign(v.project_left, cbor_read_header_ids(r));
      case 5:
        return cbor::assign(v.project_right, cbor_read_header_ids(r));
      default:
        return cbor::assign(v.expand, cbor::read_bool(r));
    }
  }
  CborResult<void> operator()(DT::Union& v) {
    // Two fields only: 0 is the list of source sheets, and any other index is taken as the
    // columns.
    if (i == 0) return cbor::assign(v.sources, cbor_read_id_list<SheetId>(r));
    return cbor::assign(v.columns, cbor_read_union_columns(r));
  }
  CborResult<void> operator()(DT::TopN& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.source_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.partition_by, cbor_read_header_ids(r));
      case 2:
        // Sort keys and window functions are lists of records or variants of their own, read by
        // the element codec; an error inside one comes back through `assign` as the failure of the
        // whole field.
        return cbor::assign(v.order_by, cbor_read_sort_keys(r));
      case 3:
        return cbor::assign(v.n, cbor::read_u32(r));
      default:
        return cbor::assign(v.project_header_ids, cbor_read_header_ids(r));
    }
  }
  CborResult<void> operator()(DT::Window& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.source_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.partition_by, cbor_read_header_ids(r));
      case 2:
        return cbor::assign(v.order_by, cbor_read_sort_keys(r));
      case 3:
        return cbor::assign(v.functions, cbor_read_window_fns(r));
      default:
        return cbor::assign(v.project_header_ids, cbor_read_header_ids(r));
    }
  }
  CborResult<void> operator()(DT::Pivot& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.source_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.row_header_ids, cbor_read_header_ids(r));
      case 2:
        return cbor::assign(v.col_dim_header_id, cbor_read_id<HeaderId>(r));
      case 3:
        return cbor::assign(v.value_header_id, cbor_read_id<HeaderId>(r));
      case 4:
        return cbor::assign(v.agg, cbor_read_pivot_agg(r));
      case 5:
        return cbor::assign(v.columns, cbor_read_pivot_columns(r));
      default:
        return cbor::assign(v.max_cols, cbor::read_u32(r));
    }
  }
  CborResult<void> operator()(DT::Unpivot& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.source_sheet_id, cbor_read_id<SheetId>(r));
      case 1:
        return cbor::assign(v.id_header_ids, cbor_read_header_ids(r));
      case 2:
        return cbor::assign(v.value_header_ids, cbor_read_header_ids(r));
      case 3:
        return cbor::assign(v.attr_name, cbor::read_text(r));
      default:
        return cbor::assign(v.value_name, cbor::read_text(r));
    }
  }
};

// A default-constructed value of the variant at `index`.
template <size_t... I>
DT::Variant variant_at(size_t index, std::index_sequence<I...>) {
  // Starts as the first alternative, group, and stays that way if no index matches. The fold below
  // turns the runtime index into a compile-time one: for index 3 only the step with `I == 3`
  // emplaces, which gives an empty join, and the other steps yield 0. Each alternative has to be
  // default-constructible for this to compile.
  DT::Variant out;
  ((index == I ? (out.emplace<I>(), 0) : 0), ...);
  return out;
}

CborResult<DerivedSpec> read_derived_spec(CborReader& r) {
  // Filled one field at a time by the callback, in whatever order the fields arrive. If one of
  // them fails, the partly filled spec is dropped and only the error leaves the function.
  DerivedSpec spec;
  auto res = cbor::read_plain_record(r, kSpecLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(spec.transform, cbor_read_derived_transform(rr));
      case 1:
        return cbor::assign(spec.key_header_id, cbor_read_id<HeaderId>(rr));
      default:
        return cbor::assign(spec.key_header_ids, cbor_read_header_ids(rr));
    }
  });
  if (!res) return std::unexpected(res.error());
  return spec;
}

}  // namespace

void cbor_write_derived_transform(CborWriter& w, const DerivedTransform& transform) {
  // The variant's position picks the stored name, so `kNames` must list the names in the order of
  // the alternatives. The visitor then writes the fields as the value of that entry, and nothing
  // may be written between the two calls.
  w.begin_variant(DT::kNames[transform.value.index()]);
  std::visit(FieldsWriter{w}, transform.value);
}

void cbor_write_sheet_kind(CborWriter& w, const SheetKind& kind) {
  // Writes the key too, so a call fills exactly one pair of the sheet's map and must be counted in
  // that map's size.
  w.key("kind");
  const auto* spec = std::get_if<DerivedSpec>(&kind.value);
  // Any kind that holds no spec is stored as the bare name, with no map around it; the reader ends
  // that form without looking for a body.
  if (!spec) {
    w.unit_variant("normal");
    return;
  }
  w.begin_variant("derived");
  w.map(3);
  w.key("transform");
  cbor_write_derived_transform(w, spec->transform);
  cbor_write_header_id_field(w, "key_header_id", spec->key_header_id);
  cbor_write_header_ids_field(w, "key_header_ids", spec->key_header_ids);
}

CborResult<DerivedTransform> cbor_read_derived_transform(CborReader& r) {
  auto e = cbor::read_enum_entry(r, DT::kNames);
  if (!e) return std::unexpected(e.error());
  // Every transform carries fields, so the entry has to pass the payload check before a value is
  // built or the body is read.
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  // The right alternative must be in place before the fields are read, because `std::visit` picks
  // the `FieldsReader` overload from what `out` holds and not from the name. The sequence runs
  // over `kNames`, so a name beyond the variant's alternatives would not compile.
  DerivedTransform out{variant_at(e->index, std::make_index_sequence<DT::kNames.size()>())};
  if (std::holds_alternative<DT::Join>(out.value) || std::holds_alternative<DT::Pivot>(out.value)) {
    // Join and pivot bodies are read after any tags in front of them.
    auto h = cbor::next_head_skip_tags(r);
    if (!h) return std::unexpected(h.error());
    // Only the tags are used up. The head goes back so that the record reader below still sees
    // whether the body is a map or an array, and how long it is.
    r.put_back(*h);
  }
  // One index selects both the layout and the alternative, which keeps field names and members in
  // step. For a top-n entry the index is 5; its key `n` is field 3 of `kTopNFields`, and the
  // visitor reads it into `v.n` with `read_u32`.
  auto res = cbor::read_variant_payload(r, kLayouts[e->index], [&](CborReader& rr, size_t i) {
    return std::visit(FieldsReader{rr, i}, out.value);
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

CborResult<SheetKind> cbor_read_sheet_kind(CborReader& r) {
  auto e = cbor::read_enum_entry(r, SheetKind::kNames);
  if (!e) return std::unexpected(e.error());
  // Index 0 is the one kind without a body. The entry still has to be finished, so that the reader
  // stands behind the whole value when the next sheet field is read.
  if (e->index == 0) {
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    return SheetKind{};
  }
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  auto spec = read_derived_spec(r);
  if (!spec) return std::unexpected(spec.error());
  // The spec is moved because it may own long lists and a nested filter; nothing reads the local
  // afterwards.
  return SheetKind{std::move(*spec)};
}

}  // namespace quorvex::sheet::meta
