// Random model values for the round-trip tests.
#include "record_test_util.hpp"

namespace quorvex::sheet::testing {

using types::CellValue;

// The list mixes an empty string, plain words, multi-byte characters, quotes and a line break, to
// exercise length counting and escaping.
std::string RandomModel::text() {
  static const char* kWords[] = {"", "a", "Sales", "ünïcödé", "with \"quotes\"", "x\ny", "日本"};
  return kWords[below(std::size(kWords))];
}

types::DateTime RandomModel::date() {
  const int64_t span = 4'000'000'000'000'000;
  // The draw lies in 0 to 2 × span - 1, and taking span away centres it on 1970, about 126 years
  // to either side. The cast comes before the subtraction, because unsigned arithmetic would wrap
  // for the earlier half.
  return micros(static_cast<int64_t>(below(2 * span)) - span);
}

CellValue RandomModel::cell() {
  switch (below(12)) {
    case 0:
      return CellValue::empty();
    case 1:
      return CellValue::text(text());
    case 2:
      // The result is dereferenced unchecked, so the draws must stay within what from_parts
      // accepts: here 0 to 999999 for the first argument and 0 to 28 for the last.
      return CellValue::number(
          *Decimal::from_parts(below(1000000), coin(), static_cast<uint32_t>(below(29))));
    case 3:
      return CellValue::boolean(coin());
    case 4:
      return CellValue::date(date());
    case 5:
      return CellValue::select(id<SelectOptionId>());
    case 6:
      return CellValue::multi_select(ids<SelectOptionId>());
    case 7:
      return CellValue::reference(ids<types::EntryId>());
    case 8:
      return CellValue::attachment(ids<types::AttachmentId>());
    case 9:
      return CellValue::user(ids<UserId>());
    case 10:
      // Both inner lists are pairs that start with a string, so nlohmann builds an object; the
      // three-item list under "a" becomes an array of mixed types.
      return CellValue::json(nlohmann::json{{"k", below(100)}, {"a", {1, "two", nullptr}}});
    default:
      return CellValue::error(coin() ? types::FormulaError::ref(types::RefKind::Index, text())
                                     : types::FormulaError::cycle());
  }
}

HeaderMeta RandomModel::meta(int depth) {
  auto opt_u32 = [&]() -> std::optional<uint32_t> {
    if (coin()) return std::nullopt;
    // One present value in five is the largest 32-bit number, and the others are 0 to 999, so both
    // wide and narrow integers occur.
    return static_cast<uint32_t>(below(5) == 0 ? 4294967295u : below(1000));
  };
  auto opt_text = [&]() -> std::optional<std::string> {
    if (coin()) return std::nullopt;
    return text();
  };
  auto options = [&]() {
    std::vector<SelectOption> out(below(3));
    for (auto& o : out) o = SelectOption{id<SelectOptionId>(), text(), opt_text()};
    return out;
  };
  // Cases 10 and 11 are out of reach from depth 3 on. Starting at depth 0, at most three computed
  // types can wrap one another before a plain kind ends the recursion.
  switch (below(depth < 3 ? 12 : 10)) {
    case 0:
      return {TextMeta{opt_u32(), coin(), opt_text()}};
    case 1: {
      NumberMeta n{static_cast<uint32_t>(below(30)), std::nullopt, std::nullopt, opt_text()};
      if (coin()) n.min = *Decimal::from_parts(below(100000), coin(), below(5));
      if (coin()) n.max = *Decimal::from_parts(below(100000), coin(), below(5));
      return {n};
    }
    case 2:
      return {BoolMeta{}};
    case 3:
      return {DateMeta{coin(), opt_text()}};
    case 4:
      return {SingleSelectMeta{options(), coin()}};
    case 5:
      return {MultiSelectMeta{options(), opt_u32()}};
    case 6:
      return {ReferenceMeta{id<SheetId>(), id<HeaderId>(), types::kAllRelationKinds[below(3)],
                            types::kAllOnDelete[below(3)]}};
    case 7: {
      AttachmentMeta a{opt_u32(), {}, std::nullopt};
      // The count is drawn once, in the initialiser; a draw in the condition would give a new
      // bound on each pass.
      for (uint64_t i = below(3); i > 0; --i) a.allowed_types.push_back(text());
      // Takes the full 64-bit range, beyond what a signed or 32-bit field could hold.
      if (coin()) a.max_size_bytes = rng_();
      return {a};
    }
    case 8:
      return {UserMeta{coin(), coin()}};
    case 9: {
      JsonMeta j;
      if (coin()) {
        // The numbers are picked for their form: a negative integer, a float with a whole value
        // that must not turn into an integer, a fraction with no exact binary form, and an integer
        // too large for 16 bits.
        j.schema = nlohmann::json{{"type", "object"},
                                  {"n", -5},
                                  {"f", 1.0},
                                  {"h", 0.1},
                                  {"list", {true, false, nullptr, 70000, 1.5}}};
      }
      return {j};
    }
    case 10:
      return {ComputedMeta{meta(depth + 1)}};
    default:
      return {AutoMeta{}};
  }
}

SelectFilter RandomModel::filter(int depth) {
  // From depth 3 on only the two leaf cases can be drawn, which bounds the recursion.
  switch (below(depth < 3 ? 5 : 2)) {
    case 0:
      return {SelectFilter::All{}};
    case 1:
      return {SelectFilter::Cmp{id<HeaderId>(), static_cast<CompareOp>(below(12)), cell()}};
    case 2:
    // Two case labels share this branch, so operand lists come up twice as often as each other
    // shape. They hold 0 to 2 operands, so an empty AllOf or AnyOf is produced as well.
    case 3: {
      std::vector<SelectFilter> ops(below(3));
      for (auto& o : ops) o = filter(depth + 1);
      if (below(2)) return {SelectFilter::AllOf{std::move(ops)}};
      return {SelectFilter::AnyOf{std::move(ops)}};
    }
    default:
      return {SelectFilter::Not{filter(depth + 1)}};
  }
}

std::vector<SortKey> RandomModel::sort_keys() {
  std::vector<SortKey> out(below(3));
  for (auto& k : out) k = SortKey{id<HeaderId>(), coin()};
  return out;
}

DerivedTransform RandomModel::transform() {
  using DT = DerivedTransform;
  // Half of the draws are the 32-bit maximum and the rest are 0 to 99.
  auto u32 = [&] { return static_cast<uint32_t>(coin() ? below(100) : 4294967295u); };
  switch (below(9)) {
    case 0:
      return {DT::Group{id<SheetId>(), ids<HeaderId>(), coin(),
                        static_cast<DateGranularity>(below(3))}};
    case 1:
      return {DT::Dedupe{id<SheetId>(), ids<HeaderId>(), ids<HeaderId>()}};
    case 2:
      return {DT::Select{id<SheetId>(), filter(), ids<HeaderId>()}};
    case 3: {
      std::vector<HeaderIdPair> on(below(3));
      for (auto& p : on) p = {id<HeaderId>(), id<HeaderId>()};
      return {DT::Join{id<SheetId>(), id<SheetId>(), on, static_cast<JoinKind>(below(2)),
                       ids<HeaderId>(), ids<HeaderId>(), coin()}};
    }
    case 4: {
      std::vector<UnionColumn> cols(below(3));
      for (auto& c : cols) {
        c.display_name = text();
        for (uint64_t i = below(3); i > 0; --i) {
          // A source may be absent, which is different from a column with no sources at all.
          c.sources.push_back(coin() ? std::optional<HeaderId>(id<HeaderId>()) : std::nullopt);
        }
      }
      return {DT::Union{ids<SheetId>(), cols}};
    }
    case 5:
      return {DT::TopN{id<SheetId>(), ids<HeaderId>(), sort_keys(), u32(), ids<HeaderId>()}};
    case 6: {
      std::vector<WindowFn> fns(below(4));
      for (auto& f : fns) {
        auto kind = static_cast<WindowFn::Kind>(below(7));
        // Kinds from RunningSum upward are built with a header and the earlier ones without, so
        // this test relies on the order of the enumerators. The ordered spec in header() makes the
        // same split.
        f = kind >= WindowFn::Kind::RunningSum ? WindowFn::over(kind, id<HeaderId>())
                                               : WindowFn::unit(kind);
      }
      return {DT::Window{id<SheetId>(), ids<HeaderId>(), sort_keys(), fns, ids<HeaderId>()}};
    }
    case 7: {
      std::vector<PivotColumn> cols(below(3));
      for (auto& c : cols) c = PivotColumn{text(), id<HeaderId>()};
      return {DT::Pivot{id<SheetId>(), ids<HeaderId>(), id<HeaderId>(), id<HeaderId>(),
                        static_cast<PivotAgg>(below(5)), cols, u32()}};
    }
    default:
      return {DT::Unpivot{id<SheetId>(), ids<HeaderId>(), ids<HeaderId>(), text(), text()}};
  }
}

Header RandomModel::header() {
  // All draws come from one generator, so adding, removing or moving one changes the values that a
  // given seed produces afterwards.
  Header h;
  h.id = id<HeaderId>();
  h.code = text();
  h.display_name = text();
  h.meta = meta();
  if (coin()) h.formula = text();
  h.required = coin();
  h.unique = coin();
  // An optional field is drawn only when its coin comes up, so one seed can use a different number
  // of draws from the next.
  if (coin()) h.default_value = cell();
  h.display = HeaderDisplay{
      coin() ? std::optional(text()) : std::nullopt, coin() ? std::optional(text()) : std::nullopt,
      coin() ? std::optional(static_cast<uint32_t>(below(400))) : std::nullopt, coin()};
  h.order = static_cast<uint32_t>(below(100));
  h.kind = static_cast<HeaderKind>(below(2));
  h.inferred = coin();
  if (coin()) {
    auto kind = static_cast<WindowFn::Kind>(below(7));
    h.ordered =
        OrderedSpec{ids<HeaderId>(), sort_keys(),
                    kind >= WindowFn::Kind::RunningSum ? WindowFn::over(kind, id<HeaderId>())
                                                       : WindowFn::unit(kind)};
  }
  if (coin()) h.provenance = StructureProvenance{id<UserId>(), id<TaskId>(), date()};
  return h;
}

Sheet RandomModel::sheet() {
  Sheet s;
  s.id = id<SheetId>();
  s.workspace_id = id<types::WorkspaceId>();
  s.name = text();
  if (coin()) s.description = text();
  for (uint64_t i = below(4); i > 0; --i) s.headers.push_back(header());
  // Drawn independently of the headers above, so it normally names none of them. These sheets suit
  // encoding round trips, not code that looks up the primary key column.
  s.primary_key_header_id = id<HeaderId>();
  s.created_at = date();
  s.updated_at = date();
  s.created_by = id<UserId>();
  if (coin()) s.created_task_id = id<TaskId>();
  // The cast keeps the low 32 bits of the draw, so the whole range of the field is covered.
  s.schema_version = static_cast<uint32_t>(rng_());
  if (coin()) s.deleted_at = date();
  // A repeated id overwrites the earlier cell, so the map can end up smaller than the count drawn.
  for (uint64_t i = below(3); i > 0; --i) s.aggregates[id<HeaderId>()] = cell();
  for (uint64_t i = below(3); i > 0; --i) {
    // The version map starts empty and gets up to two columns, each keyed by a sheet and header
    // pair, before the stamp is stored.
    AggregateStamp st{rng_(), {}, static_cast<uint32_t>(rng_())};
    for (uint64_t k = below(3); k > 0; --k)
      st.column_versions[{id<SheetId>(), id<HeaderId>()}] = rng_();
    s.aggregate_stamps[id<HeaderId>()] = st;
  }
  s.row_formula_abi = static_cast<uint32_t>(below(5));
  // Otherwise the sheet keeps its default kind.
  if (coin()) s.kind = SheetKind{DerivedSpec{transform(), id<HeaderId>(), ids<HeaderId>()}};
  s.write_mode = static_cast<WriteMode>(below(2));
  s.mutation_policy = static_cast<MutationPolicy>(below(3));
  s.internal = coin();
  return s;
}

Entry RandomModel::entry() {
  Entry e;
  e.id = id<types::EntryId>();
  e.sheet_id = id<SheetId>();
  e.workspace_id = id<types::WorkspaceId>();
  for (uint64_t i = below(5); i > 0; --i) e.values[id<HeaderId>()] = cell();
  e.created_at = date();
  if (coin()) e.created_by = id<UserId>();
  e.updated_at = date();
  if (coin()) e.updated_by = id<UserId>();
  // Mixes full-width revisions with 0, 1 and 2, so that long and short integer encodings both
  // appear.
  e.revision = coin() ? rng_() : below(3);
  if (coin()) e.deleted_at = date();
  if (coin()) e.derived_key = text();
  return e;
}

}  // namespace quorvex::sheet::testing
