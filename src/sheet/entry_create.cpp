/*
 * Turns a batch of finished entries into one durable append followed by a run of notifications,
 * and holds the helpers for both halves. create_entries tests the rows against the column schema
 * and then appends them; a failure up to that point returns an error, while the fan-out afterwards
 * reports none. The fan-out runs entry by entry through events, the hook and scheduler notices,
 * then once per batch through write versions and the derived and ordered marks. Dependent derived
 * sheets come from a generation-stamped cache and are read again before they are marked.
 */
#include "sheet/entry_create.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "columnar/conversion.hpp"
#include "formula_incr/scheduler.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "sheet/change.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/columnar_store.hpp"
#include "sheet/ingest.hpp"
#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

namespace log = platform::log;
namespace metrics = platform::metrics;
using formula_incr::ChangeNotice;
using formula_incr::ColumnKey;
using types::CellKind;
using types::CellMap;
using types::CellValue;
using types::EntryId;
using types::HeaderId;
using types::SheetId;

// The cell kind a column of this type holds; none for `computed` and `auto`.
std::optional<CellKind> fitting_kind(const HeaderMeta& meta) {
  // Indexed by the position of the active alternative, so the entries must stand in the same order
  // as the alternatives of HeaderMeta::Variant.
  static constexpr std::optional<CellKind> kByVariant[] = {
      CellKind::Text,   CellKind::Number,      CellKind::Bool,      CellKind::Date,
      CellKind::Select, CellKind::MultiSelect, CellKind::Reference, CellKind::Attachment,
      CellKind::User,   CellKind::Json,        std::nullopt,        std::nullopt};
  // Checks the count alone: a new alternative stops the build until it gets an entry here, but two
  // swapped entries still compile.
  static_assert(std::size(kByVariant) == std::variant_size_v<HeaderMeta::Variant>);
  return kByVariant[meta.value.index()];
}

// The ids of the entry's non-empty cells, ascending.
std::vector<HeaderId> written_headers(const Entry& entry) {
  std::vector<HeaderId> out;
  for (const auto& [header, value] : entry.values) {
    if (value.kind() != CellKind::Empty) out.push_back(header);
  }
  return out;
}

// A sheet without a DerivedSpec answers false; a transform may name several sources, and one match
// is enough.
bool reads_source(const Sheet& sheet, const SheetId& source) {
  const auto* spec = std::get_if<DerivedSpec>(&sheet.kind.value);
  if (spec == nullptr) return false;
  auto sources = spec->transform.source_sheet_ids();
  return std::ranges::find(sources, source) != sources.end();
}

}  // namespace

std::expected<std::vector<EntryId>, columnar::ColumnError> rows_refused_by_schema(
    const Sheet& sheet, std::span<const Entry> entries) {
  auto schema = schema_for_sheet(sheet);
  if (!schema) return std::unexpected(std::move(schema).error());
  std::vector<EntryId> refused;
  for (const Entry& entry : entries) {
    for (const auto& [header, kind] : *schema) {
      auto it = entry.values.find(header);
      // Only cells that are present are tested, so an absent one never refuses a row.
      if (it == entry.values.end()) continue;
      if (!columnar::stored_form(kind, it->second)) {
        refused.push_back(entry.id);
        // Stops at the first misfit so that an entry is listed once: a row with two bad cells adds
        // one id, and the count in the error is of rows, not cells.
        break;
      }
    }
  }
  return refused;
}

std::expected<void, SheetError> ensure_no_rejected_rows(const SheetId& sheet_id,
                                                        std::string_view op,
                                                        std::span<const EntryId> rejected) {
  if (rejected.empty()) return {};
  log::error(kServiceLogTarget, "columnar store rejected rows in an all-or-nothing batch write",
             {{"sheet_id", sheet_id.to_string()},
              {"op", std::string(op)},
              {"rejected", std::to_string(rejected.size())},
              {"first", rejected.front().to_string()}});
  return std::unexpected(SheetError::columnar(fmt::format(
      "{}: the columnar store rejected {} of the batch's rows (first: {}) \u2014 a cell does not "
      "fit its column's type",
      op, rejected.size(), rejected.front())));
}

CellMap stamp_formula_type_mismatches(const Sheet& sheet, CellMap values) {
  for (const Header& header : sheet.headers) {
    if (!header.formula || header.inferred) continue;
    if (std::holds_alternative<AutoMeta>(header.meta.value)) continue;
    // The kind table has nothing for a computed column, so its return type is compared instead.
    const HeaderMeta* column = &header.meta;
    if (const auto* computed = std::get_if<ComputedMeta>(&header.meta.value)) {
      column = &*computed->return_type;
    }
    auto it = values.find(header.id);
    if (it == values.end()) continue;
    const CellKind got = it->second.kind();
    if (got == CellKind::Empty || got == CellKind::Error) continue;
    // An empty optional equals no kind, so a column type without a fitting kind is stamped
    // whatever the value. For a number column with a text result, Number is compared with Text and
    // the cell goes on to be stamped.
    if (fitting_kind(*column) == got) continue;

    const std::string expected(column->name());
    const std::string got_name(types::cell_kind_name(got));
    log::warn(kServiceLogTarget, "formula return type does not fit its column; cell stamped #TYPE",
              {{"sheet_id", sheet.id.to_string()},
               {"header_id", header.id.to_string()},
               {"header_code", header.code},
               {"formula", *header.formula},
               {"expected", expected},
               {"got", got_name}});
    metrics::counter("quorvex_sheet_formula_type_mismatch_total");
    it->second = CellValue::error(types::FormulaError::type(expected, got_name));
  }
  return values;
}

std::shared_ptr<const std::vector<SheetId>> derived_dependents_of(const SheetService& service,
                                                                  const SheetId& source) {
  // Loaded before the sheets are read: a list filled while the generation moves keeps the older
  // stamp, and the next caller that loads the newer number drops it.
  const uint64_t generation = service.state().derived_generation.load();
  return service.state().derived_dependents.with([&](ServiceState::DerivedDependents& cache) {
    // One stamp covers the whole cache, so a move drops the lists of all sources, not just this
    // one.
    if (cache.stamp != generation) {
      cache.lists.clear();
      cache.stamp = generation;
    }
    if (auto it = cache.lists.find(source); it != cache.lists.end()) return it->second;

    // Filled under the cache lock, so concurrent fills of one source read the store once.
    auto list = std::make_shared<std::vector<SheetId>>();
    auto sheet = service.try_get_sheet(source);
    if (sheet && *sheet) {
      if (auto listed = service.list_sheets_in_workspace((*sheet)->workspace_id)) {
        for (const Sheet& candidate : *listed) {
          if (!candidate.deleted_at && reads_source(candidate, source)) {
            list->push_back(candidate.id);
          }
        }
      }
    }
    std::shared_ptr<const std::vector<SheetId>> shared = std::move(list);
    // The cache and its callers share one const vector, so a list already handed out survives a
    // later clear.
    cache.lists[source] = shared;
    return shared;
  });
}

// Needed because a cached list is only as fresh as its stamp. It can drop ids but never adds one.
std::vector<SheetId> live_derived_dependents(const SheetService& service, const SheetId& source,
                                             std::span<const SheetId> ids) {
  std::vector<SheetId> live;
  for (const SheetId& id : ids) {
    auto sheet = service.try_get_sheet(id);
    if (sheet && *sheet && !(*sheet)->deleted_at && reads_source(**sheet, source)) {
      live.push_back(id);
    }
  }
  return live;
}

void publish_dependent_sheets(const SheetService& service, const SheetId& written,
                              std::span<const HeaderId> headers) {
  if (headers.empty()) return;
  std::unordered_set<SheetId> others;
  {
    // The graph lock covers just the walk and is released before the sheet is read and events go
    // out.
    auto graph = service.scheduler().lock_graph();
    for (const HeaderId& header : headers) {
      for (const ColumnKey& key : graph->transitive_dependers(ColumnKey{written, header})) {
        // The set folds repeats: if two of the headers feed the same other sheet, that sheet gets
        // one event from this call.
        if (key.sheet_id != written) others.insert(key.sheet_id);
      }
    }
  }
  if (others.empty()) return;
  auto sheet = service.try_get_sheet(written);
  if (!sheet || !*sheet) return;
  for (const SheetId& other : others) {
    service.event_bus().publish(
        ChangeEvent::DependentSheetInvalidated{(*sheet)->workspace_id, other});
  }
}

std::expected<void, SheetError> create_entries(const SheetService& service, const Sheet& sheet,
                                               std::span<const Entry> entries) {
  if (entries.empty()) return {};

  // Checked whole before the column log sees any row: a batch that is then refused leaves no
  // record behind that a later replay could bring back.
  auto refused = rows_refused_by_schema(sheet, entries);
  if (!refused) return std::unexpected(SheetError::columnar(refused.error()));
  if (auto ok = ensure_no_rejected_rows(sheet.id, "create_entries", *refused); !ok) return ok;

  auto appended = service.columnar().append_entries(sheet, entries);
  if (!appended) return std::unexpected(SheetError::columnar(appended.error()));
  // The append reports refused rows itself; any such row returns here, before an event, notice or
  // version bump goes out.
  if (auto ok = ensure_no_rejected_rows(sheet.id, "create_entries", *appended); !ok) return ok;

  const auto* hook = service.state().entry_hook.get();
  std::set<HeaderId> written_columns;
  for (const Entry& entry : entries) {
    service.event_bus().publish(ChangeEvent::EntryCreated{std::make_shared<const Entry>(entry)});
    if (hook != nullptr && *hook) (*hook)->entry_created(sheet, entry);
    const auto headers = written_headers(entry);
    for (const HeaderId& header : headers) {
      service.scheduler().notify(ChangeNotice::CellChange{sheet.id, header, entry.id});
    }
    publish_dependent_sheets(service, sheet.id, headers);
    written_columns.insert(headers.begin(), headers.end());
  }
  metrics::counter("quorvex_sheet_operations_total", entries.size());

  // Collected in a set, so a column's version rises by one per batch: three entries that fill the
  // same column add 1, not 3. A batch of empty cells raises none.
  if (!written_columns.empty()) {
    service.state().column_write_versions.with([&](auto& versions) {
      for (const HeaderId& header : written_columns) ++versions[{sheet.id, header}];
    });
  }

  auto dependents = derived_dependents_of(service, sheet.id);
  auto live = live_derived_dependents(service, sheet.id, *dependents);
  if (!live.empty()) {
    // Stale is set before fresh is cleared. The two sets are locked separately, so in between a
    // sheet may be in both, but this step opens no gap in which it is in neither.
    service.state().stale_derived_sheets.with(
        [&](auto& stale) { stale.insert(live.begin(), live.end()); });
    service.state().fresh_derived_sheets.with([&](auto& fresh) {
      for (const SheetId& id : live) fresh.erase(id);
    });
  }

  // One ordered header is enough to mark the sheet, even when the batch left that column empty.
  if (std::ranges::any_of(sheet.headers, [](const Header& h) { return h.ordered.has_value(); })) {
    service.state().ordered_recompute_sheets.with([&](auto& sheets) { sheets.insert(sheet.id); });
  }
  return {};
}

}  // namespace quorvex::sheet
