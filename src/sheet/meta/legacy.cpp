// Legacy compact-binary readers: each field read in declaration order with the form's
// primitives; every failure ends the whole read.
#include "sheet/meta/legacy.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "types/cell_codec.hpp"
#include "types/cell_codec_detail.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::EntryId;
using types::UserId;

// The message of a read nested deeper than kLegacyNestingLimit.
CompactError too_deep() {
  // The limit is quoted in the text, so with the present value the message reads "more than 256
  // nested values". Both recursive readers below, for column types and for filters, refuse with
  // it.
  return CompactError::custom(
      fmt::format("recursion limit exceeded: more than {} nested values", kLegacyNestingLimit));
}

// Room for at most kLegacyReserveBytes worth of elements, and never more than bytes remain
// (every element takes at least one byte).
template <class T>
size_t list_reserve(uint64_t stated, const LegacyReader& r) {
  // The first bound is counted in elements, not bytes: for a 16-byte T it is 1,048,576 / 16 =
  // 65,536. With 500 bytes left in the reader the second bound is 500 and wins, whatever count was
  // stated.
  return platform::compact::capped_reserve(
      stated, std::min(kLegacyReserveBytes / sizeof(T), r.remaining()));
}

// A count, then that many elements read by `read`.
template <class T, class Read>
LegacyResult<std::vector<T>> read_list(LegacyReader& r, Read&& read) {
  // The count comes from the stored bytes, so it is trusted for the loop only and never for the
  // size of an allocation.
  const uint64_t n = QX_TRY(r.read_usize());
  std::vector<T> out;
  // Only a head start: a valid list longer than the reserved room still reads in full, because
  // push_back grows the vector.
  out.reserve(list_reserve<T>(n, r));
  // The first element that fails ends the function with its error, and the elements read so far go
  // with the local vector. A count larger than the data therefore ends at the element that finds
  // no bytes, not after n rounds.
  for (uint64_t i = 0; i < n; ++i) out.push_back(QX_TRY(read(r)));
  return out;
}

// Every id field read in this file comes through here. The one-argument shape lets
// read_id<HeaderId> be handed as it is to read_list and read_optional.
template <class Id>
LegacyResult<Id> read_id(LegacyReader& r) {
  return types::read_compact_id<Id>(r);
}

// Order and repeated ids are kept as stored, since each id is simply appended; a count of 0 gives
// an empty vector, not an error.
template <class Id>
LegacyResult<std::vector<Id>> read_ids(LegacyReader& r) {
  return read_list<Id>(r, read_id<Id>);
}

// An option tag, then the value when it is 1.
template <class T, class Read>
LegacyResult<std::optional<T>> read_optional(LegacyReader& r, Read&& read) {
  // An absent value is its tag and nothing more. Calling `read` in that case would take the bytes
  // of the next field, and every field after it would be misread.
  const bool some = QX_TRY(r.read_option_tag());
  if (!some) return std::optional<T>();
  return std::optional<T>(QX_TRY(read(r)));
}

// Free-function forms of the reader's own members, so that they can be passed as the `read`
// argument of read_list and read_optional.
LegacyResult<std::string> read_text(LegacyReader& r) { return r.read_string(); }
LegacyResult<uint32_t> read_u32(LegacyReader& r) { return r.read_u32(); }
LegacyResult<uint64_t> read_u64(LegacyReader& r) { return r.read_u64(); }

// Stored as a signed 64-bit count of microseconds. Not every count is a date: when
// date_from_micros refuses one, its error text becomes the message of the read error.
LegacyResult<types::DateTime> read_timestamp(LegacyReader& r) {
  const int64_t micros = QX_TRY(r.read_i64());
  auto at = types::cell_detail::date_from_micros(micros);
  if (!at) return std::unexpected(CompactError::custom(std::move(at).error()));
  return *at;
}

// A decimal is stored as text, so its digits are parsed here and not taken from a binary number.
// The view is used only inside this call, for the parse and for quoting the refused text in the
// message.
LegacyResult<Decimal> read_decimal(LegacyReader& r) {
  const std::string_view text = QX_TRY(r.read_str());
  auto d = types::cell_detail::parse_number_text(text);
  if (!d)
    return std::unexpected(CompactError::custom(types::cell_detail::invalid_number_message(text)));
  return *d;
}

// A variant index of an enumeration listed in `values`, in declaration order.
template <class E, size_t N>
LegacyResult<E> read_enum(LegacyReader& r, const std::array<E, N>& values) {
  // The index is used on the array without another check, so the bound given to read_variant has
  // to be the size of that same array. The order of `values` is part of the stored form: moving an
  // entry changes what existing indexes mean.
  const uint32_t i = QX_TRY(r.read_variant(static_cast<uint32_t>(N)));
  return values[i];
}

// The id and label are required; only the colour has an option tag in front of it.
LegacyResult<SelectOption> read_select_option(LegacyReader& r) {
  SelectOption o;
  o.id = QX_TRY(read_id<SelectOptionId>(r));
  o.label = QX_TRY(read_text(r));
  o.color = QX_TRY(read_optional<std::string>(r, read_text));
  return o;
}

// `depth` is the level of the type being read, 1 for the outermost. Only a computed type adds a
// level, for its return type, so 255 computed types around a plain one are read (the plain one is
// at 256), while one more puts it at 257 and is refused before its index is read.
LegacyResult<HeaderMeta> read_header_meta(LegacyReader& r, size_t depth) {
  if (depth > kLegacyNestingLimit) return std::unexpected(too_deep());
  // The case numbers below are positions in HeaderMeta::kNames, whose size is also the bound.
  // Names and cases have to keep the same order, because the stored bytes hold the number and not
  // the name.
  const uint32_t index = QX_TRY(r.read_variant(HeaderMeta::kNames.size()));
  HeaderMeta meta;
  switch (index) {
    case 0: {
      TextMeta m;
      m.max_length = QX_TRY(read_optional<uint32_t>(r, read_u32));
      m.multiline = QX_TRY(r.read_bool());
      m.pattern = QX_TRY(read_optional<std::string>(r, read_text));
      meta.value = std::move(m);
      break;
    }
    case 1: {
      NumberMeta m;
      m.precision = QX_TRY(r.read_u32());
      m.min = QX_TRY(read_optional<Decimal>(r, read_decimal));
      m.max = QX_TRY(read_optional<Decimal>(r, read_decimal));
      m.unit = QX_TRY(read_optional<std::string>(r, read_text));
      meta.value = std::move(m);
      break;
    }
    // Nothing follows the index of this variant, so the reader already stands at the next field.
    case 2:
      meta.value = BoolMeta{};
      break;
    case 3: {
      DateMeta m;
      m.with_time = QX_TRY(r.read_bool());
      m.tz = QX_TRY(read_optional<std::string>(r, read_text));
      meta.value = std::move(m);
      break;
    }
    case 4: {
      SingleSelectMeta m;
      // This reader and the other legacy_read_ functions called in this namespace are declared in
      // the header, which is why they can be used ahead of their definitions.
      m.options = QX_TRY(legacy_read_select_options(r));
      m.allow_other = QX_TRY(r.read_bool());
      meta.value = std::move(m);
      break;
    }
    case 5: {
      MultiSelectMeta m;
      m.options = QX_TRY(legacy_read_select_options(r));
      m.max_selections = QX_TRY(read_optional<uint32_t>(r, read_u32));
      meta.value = std::move(m);
      break;
    }
    case 6: {
      ReferenceMeta m;
      m.target_sheet_id = QX_TRY(read_id<SheetId>(r));
      m.target_header_id = QX_TRY(read_id<HeaderId>(r));
      m.relation = QX_TRY(read_enum(r, types::kAllRelationKinds));
      m.on_delete = QX_TRY(read_enum(r, types::kAllOnDelete));
      meta.value = std::move(m);
      break;
    }
    case 7: {
      AttachmentMeta m;
      m.max_files = QX_TRY(read_optional<uint32_t>(r, read_u32));
      // The list has no option tag, unlike the two limits around it: "no types" is stored as a
      // count of 0 and comes back as an empty vector.
      m.allowed_types = QX_TRY(read_list<std::string>(r, read_text));
      m.max_size_bytes = QX_TRY(read_optional<uint64_t>(r, read_u64));
      meta.value = std::move(m);
      break;
    }
    case 8: {
      UserMeta m;
      m.multiple = QX_TRY(r.read_bool());
      m.workspace_scoped = QX_TRY(r.read_bool());
      meta.value = m;
      break;
    }
    case 9: {
      // A schema is a free JSON value, which this form has no way to describe.
      const bool has_schema = QX_TRY(r.read_option_tag());
      // Without a schema the tag is the whole variant. With one, there is no way to tell where its
      // bytes end, so it cannot be skipped to reach the next field; the error ends the read of the
      // header and sheet around it as well.
      if (has_schema) return std::unexpected(CompactError::undescribable());
      meta.value = JsonMeta{};
      break;
    }
    case 10: {
      ComputedMeta m;
      m.return_type = QX_TRY(read_header_meta(r, depth + 1));
      meta.value = std::move(m);
      break;
    }
    // Takes any index above 10 that read_variant lets through and reads nothing more. A name added
    // to kNames without a case of its own would land here, leaving its fields unread in front of
    // the next value.
    default:
      meta.value = AutoMeta{};
      break;
  }
  return meta;
}

LegacyResult<SortKey> read_sort_key(LegacyReader& r) {
  SortKey k;
  k.header_id = QX_TRY(read_id<HeaderId>(r));
  k.descending = QX_TRY(r.read_bool());
  return k;
}

// Counts levels the same way as read_header_meta, from 1 at the outermost filter, and checks
// before anything of the filter is read. Callers outside the recursion pass 1, so each stored
// filter has the full budget.
LegacyResult<SelectFilter> read_select_filter(LegacyReader& r, size_t depth) {
  if (depth > kLegacyNestingLimit) return std::unexpected(too_deep());
  const uint32_t index = QX_TRY(r.read_variant(SelectFilter::kNames.size()));
  // Shared by all_of and any_of, which both store a count and then whole filters. Siblings are
  // read at the same depth: an any_of of 1,000 comparisons uses two levels, not 1,001.
  auto operands = [&]() {
    return read_list<SelectFilter>(
        r, [&](LegacyReader& rr) { return read_select_filter(rr, depth + 1); });
  };
  SelectFilter f;
  switch (index) {
    case 0:
      f.node = SelectFilter::All{};
      break;
    case 1: {
      SelectFilter::Cmp c;
      c.header_id = QX_TRY(read_id<HeaderId>(r));
      const uint32_t op = QX_TRY(r.read_variant(kCompareOpNames.size()));
      // The cast is sound only while CompareOp numbers its values from 0 in the order of
      // kCompareOpNames; the bound on the line before keeps the number inside that table.
      c.op = static_cast<CompareOp>(op);
      c.value = QX_TRY(types::read_compact_cell(r));
      f.node = std::move(c);
      break;
    }
    case 2:
      f.node = SelectFilter::AllOf{QX_TRY(operands())};
      break;
    case 3:
      f.node = SelectFilter::AnyOf{QX_TRY(operands())};
      break;
    default:
      // A negation holds exactly one filter, so no count is stored, and it goes one level deeper
      // just as a list operand does.
      f.node = SelectFilter::Not{QX_TRY(read_select_filter(r, depth + 1))};
      break;
  }
  return f;
}

// Unlike read_enum, which looks the value up in a table of values, this casts the index. `names`
// serves only for its size, so the enumerators must run from 0 in the order of the names.
template <class E, size_t N>
LegacyResult<E> read_indexed(LegacyReader& r, const std::array<std::string_view, N>& names) {
  const uint32_t i = QX_TRY(r.read_variant(static_cast<uint32_t>(names.size())));
  return static_cast<E>(i);
}

LegacyResult<PivotColumn> read_pivot_column(LegacyReader& r) {
  PivotColumn c;
  c.value_key = QX_TRY(read_text(r));
  c.header_id = QX_TRY(read_id<HeaderId>(r));
  return c;
}

LegacyResult<UnionColumn> read_union_column(LegacyReader& r) {
  UnionColumn c;
  c.display_name = QX_TRY(read_text(r));
  // Each element is an option tag with an id behind it when present. Absent ones stay in the
  // vector as empty optionals, so a stored id, none, id gives three entries and positions do not
  // shift.
  c.sources = QX_TRY(read_list<std::optional<HeaderId>>(
      r, [](LegacyReader& rr) { return read_optional<HeaderId>(rr, read_id<HeaderId>); }));
  return c;
}

LegacyResult<HeaderIdPair> read_header_id_pair(LegacyReader& r) {
  // Two statements, not two reads inside the constructor call: C++ does not fix the order in which
  // call arguments are evaluated, and the ids could otherwise be swapped.
  HeaderId a = QX_TRY(read_id<HeaderId>(r));
  HeaderId b = QX_TRY(read_id<HeaderId>(r));
  return HeaderIdPair(a, b);
}

// Takes no depth, because a transform refers to its source sheets by id and never contains another
// transform. The one nested part is the filter of Select, which counts its own levels.
LegacyResult<DerivedTransform> read_derived_transform(LegacyReader& r) {
  const uint32_t index = QX_TRY(r.read_variant(DerivedTransform::kNames.size()));
  DerivedTransform t;
  switch (index) {
    case 0: {
      transforms::Group g;
      g.source_sheet_id = QX_TRY(read_id<SheetId>(r));
      g.source_group_header_ids = QX_TRY(read_ids<HeaderId>(r));
      g.include_empty = QX_TRY(r.read_bool());
      g.date_granularity = QX_TRY(read_indexed<DateGranularity>(r, kDateGranularityNames));
      t.value = std::move(g);
      break;
    }
    case 1: {
      transforms::Dedupe d;
      d.source_sheet_id = QX_TRY(read_id<SheetId>(r));
      d.on_header_ids = QX_TRY(read_ids<HeaderId>(r));
      d.project_header_ids = QX_TRY(read_ids<HeaderId>(r));
      t.value = std::move(d);
      break;
    }
    case 2: {
      transforms::Select s;
      s.source_sheet_id = QX_TRY(read_id<SheetId>(r));
      // Starts the filter at level 1, as legacy_read_select_filter does for a filter stored by
      // itself.
      s.filter = QX_TRY(read_select_filter(r, 1));
      s.project_header_ids = QX_TRY(read_ids<HeaderId>(r));
      t.value = std::move(s);
      break;
    }
    case 3: {
      transforms::Join j;
      j.left_sheet_id = QX_TRY(read_id<SheetId>(r));
      j.right_sheet_id = QX_TRY(read_id<SheetId>(r));
      j.on = QX_TRY(read_list<HeaderIdPair>(r, read_header_id_pair));
      j.kind = QX_TRY(read_indexed<JoinKind>(r, kJoinKindNames));
      j.project_left = QX_TRY(read_ids<HeaderId>(r));
      j.project_right = QX_TRY(read_ids<HeaderId>(r));
      j.expand = QX_TRY(r.read_bool());
      t.value = std::move(j);
      break;
    }
    case 4: {
      transforms::Union u;
      u.sources = QX_TRY(read_ids<SheetId>(r));
      u.columns = QX_TRY(read_list<UnionColumn>(r, read_union_column));
      t.value = std::move(u);
      break;
    }
    case 5: {
      transforms::TopN n;
      n.source_sheet_id = QX_TRY(read_id<SheetId>(r));
      n.partition_by = QX_TRY(read_ids<HeaderId>(r));
      // The same reader serves the window transform and the ordered columns of a header, so a
      // change to the sort key form reaches all of them.
      n.order_by = QX_TRY(legacy_read_sort_keys(r));
      n.n = QX_TRY(r.read_u32());
      n.project_header_ids = QX_TRY(read_ids<HeaderId>(r));
      t.value = std::move(n);
      break;
    }
    case 6: {
      transforms::Window w;
      w.source_sheet_id = QX_TRY(read_id<SheetId>(r));
      w.partition_by = QX_TRY(read_ids<HeaderId>(r));
      w.order_by = QX_TRY(legacy_read_sort_keys(r));
      w.functions = QX_TRY(read_list<WindowFn>(r, legacy_read_window_fn));
      w.project_header_ids = QX_TRY(read_ids<HeaderId>(r));
      t.value = std::move(w);
      break;
    }
    case 7: {
      transforms::Pivot p;
      p.source_sheet_id = QX_TRY(read_id<SheetId>(r));
      p.row_header_ids = QX_TRY(read_ids<HeaderId>(r));
      p.col_dim_header_id = QX_TRY(read_id<HeaderId>(r));
      p.value_header_id = QX_TRY(read_id<HeaderId>(r));
      p.agg = QX_TRY(read_indexed<PivotAgg>(r, kPivotAggNames));
      p.columns = QX_TRY(read_list<PivotColumn>(r, read_pivot_column));
      p.max_cols = QX_TRY(r.read_u32());
      t.value = std::move(p);
      break;
    }
    default: {
      transforms::Unpivot u;
      u.source_sheet_id = QX_TRY(read_id<SheetId>(r));
      u.id_header_ids = QX_TRY(read_ids<HeaderId>(r));
      u.value_header_ids = QX_TRY(read_ids<HeaderId>(r));
      u.attr_name = QX_TRY(read_text(r));
      u.value_name = QX_TRY(read_text(r));
      t.value = std::move(u);
      break;
    }
  }
  return t;
}

LegacyResult<std::optional<std::string>> read_opt_text(LegacyReader& r) {
  return read_optional<std::string>(r, read_text);
}

// The bytes carry no field names, so the order of these statements is the format. Swapping
// `required` and `unique` would still read two valid booleans, each with the other's meaning;
// leaving one out would start every later field at the wrong byte.
LegacyResult<Header> read_header(LegacyReader& r) {
  Header h;
  h.id = QX_TRY(read_id<HeaderId>(r));
  h.code = QX_TRY(read_text(r));
  h.display_name = QX_TRY(read_text(r));
  h.meta = QX_TRY(legacy_read_header_meta(r));
  h.formula = QX_TRY(read_opt_text(r));
  h.required = QX_TRY(r.read_bool());
  h.unique = QX_TRY(r.read_bool());
  h.default_value = QX_TRY(read_optional<CellValue>(r, types::read_compact_cell));
  // The display settings have no count or tag of their own: their four fields lie directly between
  // the default value and `order`.
  h.display.format = QX_TRY(read_opt_text(r));
  h.display.color = QX_TRY(read_opt_text(r));
  h.display.width = QX_TRY(read_optional<uint32_t>(r, read_u32));
  h.display.hidden = QX_TRY(r.read_bool());
  h.order = QX_TRY(r.read_u32());
  h.kind = QX_TRY(read_indexed<HeaderKind>(r, kHeaderKindNames));
  h.inferred = QX_TRY(r.read_bool());
  // One tag covers the whole specification, so a column without it stores nothing else here. The
  // lambda states its return type because its body returns a plain OrderedSpec on success and an
  // error on failure, which deduction could not reconcile.
  h.ordered =
      QX_TRY(read_optional<OrderedSpec>(r, [](LegacyReader& rr) -> LegacyResult<OrderedSpec> {
        OrderedSpec o;
        o.partition_by = QX_TRY(read_ids<HeaderId>(rr));
        o.order_by = QX_TRY(legacy_read_sort_keys(rr));
        o.func = QX_TRY(legacy_read_window_fn(rr));
        return o;
      }));
  // The provenance has no tag as a group. Each of its three parts is optional by itself, so a
  // header without any still stores three tags.
  h.provenance.actor = QX_TRY(read_optional<UserId>(r, read_id<UserId>));
  h.provenance.task_id = QX_TRY(read_optional<TaskId>(r, read_id<TaskId>));
  h.provenance.at = QX_TRY(read_optional<types::DateTime>(r, read_timestamp));
  return h;
}

LegacyResult<AggregateStamp> read_aggregate_stamp(LegacyReader& r) {
  AggregateStamp s;
  s.epoch = QX_TRY(r.read_u64());
  const uint64_t n = QX_TRY(r.read_usize());
  // Each entry is a sheet id, a header id and a version, the first two forming the key. A pair
  // given twice keeps the later version.
  for (uint64_t i = 0; i < n; ++i) {
    SheetId sheet = QX_TRY(read_id<SheetId>(r));
    HeaderId header = QX_TRY(read_id<HeaderId>(r));
    s.column_versions.insert_or_assign(std::pair(sheet, header), QX_TRY(r.read_u64()));
  }
  s.abi = QX_TRY(r.read_u32());
  return s;
}

}  // namespace

LegacyResult<std::vector<SortKey>> legacy_read_sort_keys(LegacyReader& r) {
  return read_list<SortKey>(r, read_sort_key);
}

LegacyResult<WindowFn> legacy_read_window_fn(LegacyReader& r) {
  const uint32_t index = QX_TRY(r.read_variant(WindowFn::kNames.size()));
  const auto kind = static_cast<WindowFn::Kind>(index);
  // The order of WindowFn::Kind carries meaning: kinds before RunningSum are stored as the index
  // alone, while RunningSum and those after it are followed by the id of the column they work on.
  // A kind without a column placed after RunningSum would make this read an id that was never
  // written.
  if (kind < WindowFn::Kind::RunningSum) return WindowFn::unit(kind);
  return WindowFn::over(kind, QX_TRY(read_id<HeaderId>(r)));
}

LegacyResult<SelectFilter> legacy_read_select_filter(LegacyReader& r) {
  return read_select_filter(r, 1);
}

LegacyResult<SheetKind> legacy_read_sheet_kind(LegacyReader& r) {
  const uint32_t index = QX_TRY(r.read_variant(SheetKind::kNames.size()));
  // Index 0 is a sheet with no derived definition, and the index is all that is stored. Any other
  // accepted index is followed by the transform and then the keys.
  if (index == 0) return SheetKind{};
  DerivedSpec spec;
  spec.transform = QX_TRY(read_derived_transform(r));
  // The single key id and the list of key ids are separate stored fields; both are read even when
  // the list is empty.
  spec.key_header_id = QX_TRY(read_id<HeaderId>(r));
  spec.key_header_ids = QX_TRY(read_ids<HeaderId>(r));
  return SheetKind{std::move(spec)};
}

LegacyResult<std::map<HeaderId, AggregateStamp>> legacy_read_aggregate_stamps(LegacyReader& r) {
  const uint64_t n = QX_TRY(r.read_usize());
  std::map<HeaderId, AggregateStamp> out;
  // A header id given twice keeps its later stamp. The earlier one is still read in full, since
  // that is the only way to reach what follows it.
  for (uint64_t i = 0; i < n; ++i) {
    HeaderId key = QX_TRY(read_id<HeaderId>(r));
    out.insert_or_assign(key, QX_TRY(read_aggregate_stamp(r)));
  }
  return out;
}

// Gives a complete Sheet or an error: `s` is local, so a failure in the last field also discards
// the headers already read. No field can be left out of the bytes; an absent optional still has
// its tag.
LegacyResult<Sheet> legacy_read_sheet(std::span<const uint8_t> stored) {
  LegacyReader r(stored);
  Sheet s;
  s.id = QX_TRY(read_id<SheetId>(r));
  s.workspace_id = QX_TRY(read_id<types::WorkspaceId>(r));
  s.name = QX_TRY(read_text(r));
  s.description = QX_TRY(read_opt_text(r));
  // Each header brings its own column type, so one type that cannot be read refuses the whole
  // sheet.
  s.headers = QX_TRY(read_list<Header>(r, read_header));
  s.primary_key_header_id = QX_TRY(read_id<HeaderId>(r));
  s.created_at = QX_TRY(read_timestamp(r));
  s.updated_at = QX_TRY(read_timestamp(r));
  s.created_by = QX_TRY(read_id<UserId>(r));
  s.created_task_id = QX_TRY(read_optional<TaskId>(r, read_id<TaskId>));
  s.schema_version = QX_TRY(r.read_u32());
  s.deleted_at = QX_TRY(read_optional<types::DateTime>(r, read_timestamp));
  s.aggregates = QX_TRY(legacy_read_cell_values(r));
  s.aggregate_stamps = QX_TRY(legacy_read_aggregate_stamps(r));
  s.row_formula_abi = QX_TRY(r.read_u32());
  s.kind = QX_TRY(legacy_read_sheet_kind(r));
  s.write_mode = QX_TRY(read_indexed<WriteMode>(r, kWriteModeNames));
  s.mutation_policy = QX_TRY(read_indexed<MutationPolicy>(r, kMutationPolicyNames));
  s.internal = QX_TRY(r.read_bool());
  return s;
}

// Starts the depth count at 1; code outside the recursion has no need to know about levels.
LegacyResult<HeaderMeta> legacy_read_header_meta(LegacyReader& r) { return read_header_meta(r, 1); }

LegacyResult<std::vector<SelectOption>> legacy_read_select_options(LegacyReader& r) {
  return read_list<SelectOption>(r, read_select_option);
}

LegacyResult<CellValue> legacy_read_cell_value(LegacyReader& r) {
  return types::read_compact_cell(r);
}

LegacyResult<types::CellMap> legacy_read_cell_values(LegacyReader& r) {
  const uint64_t n = QX_TRY(r.read_usize());
  types::CellMap out;
  // The map is filled entry by entry with no room reserved from n, so a large stated count costs
  // nothing until its entries are really there.
  for (uint64_t i = 0; i < n; ++i) {
    HeaderId key = QX_TRY(read_id<HeaderId>(r));
    out.insert_or_assign(key, QX_TRY(legacy_read_cell_value(r)));
  }
  return out;
}

LegacyResult<std::vector<HeaderId>> legacy_read_header_ids(LegacyReader& r) {
  return read_ids<HeaderId>(r);
}
LegacyResult<std::vector<EntryId>> legacy_read_entry_ids(LegacyReader& r) {
  return read_ids<EntryId>(r);
}
LegacyResult<std::vector<SheetId>> legacy_read_sheet_ids(LegacyReader& r) {
  return read_ids<SheetId>(r);
}
LegacyResult<std::vector<EntryId>> legacy_read_entry_ids(std::span<const uint8_t> stored) {
  LegacyReader r(stored);
  // Picks the overload that takes a reader, which does the work for both forms.
  return legacy_read_entry_ids(r);
}
LegacyResult<std::vector<SheetId>> legacy_read_sheet_ids(std::span<const uint8_t> stored) {
  LegacyReader r(stored);
  return legacy_read_sheet_ids(r);
}

LegacyResult<Entry> legacy_read_entry(std::span<const uint8_t> stored) {
  LegacyReader r(stored);
  Entry e;
  e.id = QX_TRY(read_id<EntryId>(r));
  e.sheet_id = QX_TRY(read_id<SheetId>(r));
  e.workspace_id = QX_TRY(read_id<types::WorkspaceId>(r));
  e.values = QX_TRY(legacy_read_cell_values(r));
  e.created_at = QX_TRY(read_timestamp(r));
  // Optional here, although the creator of a sheet is not. Reading it as a plain id would take the
  // option tag for part of the id.
  e.created_by = QX_TRY(read_optional<UserId>(r, read_id<UserId>));
  e.updated_at = QX_TRY(read_timestamp(r));
  e.updated_by = QX_TRY(read_optional<UserId>(r, read_id<UserId>));
  e.revision = QX_TRY(r.read_u64());
  e.deleted_at = QX_TRY(read_optional<types::DateTime>(r, read_timestamp));
  e.derived_key = QX_TRY(read_optional<std::string>(r, read_text));
  return e;
}

}  // namespace quorvex::sheet::meta
