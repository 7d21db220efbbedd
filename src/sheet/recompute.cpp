/*
 * Brings the formula cells of whole sheets up to date, one queued scheduler task at a time. The
 * drain holds the write lock while it pops tasks, drops those that need no work and recomputes the
 * sheet of each remaining one. A recompute works out final values for the listed entries, writes
 * only the rows that differ, and publishes events and cell notices once the store has accepted
 * them. Those notices go to the scheduler the drain is popping from, so follow-up work on other
 * sheets is handled in the same drain.
 */
#include "sheet/recompute.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula_incr/scheduler.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "sheet/change.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/entry_create.hpp"
#include "sheet/ingest.hpp"
#include "sheet/service_hooks.hpp"
#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

using formula_incr::ChangeNotice;
using formula_incr::RecomputeTask;
using types::CellMap;
using types::CellValue;
using types::EntryId;
using types::HeaderId;

// One changed entry of a recomputation.
struct EntryUpdate {
  Entry entry;
  uint64_t before_revision = 0;
  std::vector<HeaderId> changed_headers;  // ascending
};

// The headers whose final value is new or differs from the current one, ascending.
std::vector<HeaderId> changed_headers(const CellMap& current, const CellMap& final_values) {
  // With current {a: 1, b: 2} and final {a: 1, b: 3, c: 4} the result is b and c. A header that
  // only the current values hold is not reported.
  std::vector<HeaderId> out;
  for (const auto& [header, value] : final_values) {
    auto it = current.find(header);
    if (it == current.end() || !(it->second == value)) out.push_back(header);
  }
  return out;
}

// The final values of every entry, in entry order.
std::vector<CellMap> final_values(const Sheet& sheet, const std::vector<Entry>& entries,
                                  const RowEvaluator* evaluator) {
  std::set<HeaderId> formulas;
  for (const Header& h : sheet.headers) {
    if (h.formula) formulas.insert(h.id);
  }

  // Column pass: formula columns the evaluator computes as a whole.
  std::map<HeaderId, std::unordered_map<EntryId, CellValue>> by_column;
  // An answered column is entered in by_column even when it has no values, which keeps it out of
  // the later passes; entries it leaves out keep their stored cell. If an entry id comes twice,
  // the last value wins.
  if (evaluator != nullptr) {
    for (const Header& h : sheet.headers) {
      if (!formulas.contains(h.id) || h.kind == HeaderKind::Row) continue;
      if (auto column = evaluator->evaluate_column(sheet, h, entries)) {
        auto& values = by_column[h.id];
        for (auto& [entry_id, value] : *column) values.insert_or_assign(entry_id, std::move(value));
      }
    }
  }
  // Formula columns still to be computed row by row: those of kind Row, and those for which the
  // evaluator gave no column.
  std::set<HeaderId> rest;
  for (const HeaderId& id : formulas) {
    if (!by_column.contains(id)) rest.insert(id);
  }

  std::vector<CellMap> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) {
    CellMap values = e.values;
    for (const auto& [header, column] : by_column) {
      if (auto it = column.find(e.id); it != column.end())
        values.insert_or_assign(header, it->second);
    }
    out.push_back(std::move(values));
  }

  // Whole rows are evaluated only when no column was answered as a whole. With formulas A and B
  // where only A was, this branch is passed over and B is computed per row below, from values that
  // already hold the new A.
  if (!rest.empty() && by_column.empty()) {
    if (evaluator == nullptr) return out;
    std::vector<std::pair<EntryId, CellMap>> rows;
    rows.reserve(entries.size());
    // The values move into rows, which then serves as both the evaluator's input and the fallback:
    // with 3 entries and 2 answers, the third row comes back from rows[2].
    for (size_t i = 0; i < entries.size(); ++i) rows.emplace_back(entries[i].id, std::move(out[i]));
    auto evaluated = evaluator->evaluate_rows(sheet, rows);
    out.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      // An evaluator that answers short leaves the rest of the rows as they are.
      out.push_back(i < evaluated.size()
                        ? stamp_formula_type_mismatches(sheet, std::move(evaluated[i]))
                        : std::move(rows[i].second));
    }
    return out;
  }
  for (CellMap& values : out) {
    // The evaluator cannot be null here: rest is non-empty only together with a non-empty
    // by_column, which only an evaluator can fill.
    if (!rest.empty()) values = evaluator->evaluate_row_formulas(sheet, values, rest);
    values = stamp_formula_type_mismatches(sheet, std::move(values));
  }
  return out;
}

// Handles one task; a skipped task succeeds.
std::expected<void, SheetError> handle_task(const SheetService& service,
                                            const RecomputeTask& task) {
  auto sheet = service.try_get_sheet(task.sheet_id);
  if (!sheet) return std::unexpected(std::move(sheet).error());
  if (!*sheet) return {};
  const Sheet& s = **sheet;
  auto header = std::ranges::find(s.headers, task.header_id, &Header::id);
  const bool formula_changed =
      std::holds_alternative<ChangeNotice::FormulaChanged>(task.cause.value);
  // A cell change in the sheet itself is skipped because recompute_formula_columns sends such
  // notices for its own writes; acting on them would recompute the same sheet again. A changed
  // formula is let through even though it belongs to this sheet.
  if (s.deleted_at || header == s.headers.end() || header->kind == HeaderKind::Row ||
      (!formula_changed && task.cause.sheet_id() == s.id) || s.kind.is_derived()) {
    return {};
  }
  return recompute_formula_columns(service, s);
}

}  // namespace

std::expected<void, SheetError> recompute_formula_columns(const SheetService& service,
                                                          const Sheet& sheet) {
  auto listed = service.columnar().list_entries(sheet);
  const std::vector<Entry> entries = listed ? std::move(*listed) : std::vector<Entry>{};
  // There are two levels to check: the slot may never have been set, and a set slot may hold a
  // null pointer.
  const auto* slot = service.state().row_evaluator.get();
  const RowEvaluator* evaluator = slot != nullptr ? slot->get() : nullptr;
  auto finals = final_values(sheet, entries, evaluator);

  std::vector<EntryUpdate> updates;
  for (size_t i = 0; i < entries.size(); ++i) {
    // finals runs parallel to entries, so index i is the same row in both. Skipping equal rows
    // keeps their revision and raises no notices.
    if (finals[i] == entries[i].values) continue;
    // The revision and the changed headers are taken before the next lines move the values out and
    // raise the revision. A row at revision 4 is published with before_revision 4 and an entry at
    // revision 5.
    EntryUpdate u{entries[i], entries[i].revision, changed_headers(entries[i].values, finals[i])};
    u.entry.values = std::move(finals[i]);
    u.entry.updated_at = service.clock()->now();
    u.entry.updated_by.reset();
    u.entry.revision += 1;
    updates.push_back(std::move(u));
  }
  if (updates.empty()) return {};

  std::vector<Entry> written;
  written.reserve(updates.size());
  // Copied rather than moved, since the entries in updates are still needed for the events below.
  for (const auto& u : updates) written.push_back(u.entry);
  auto refused = service.columnar().update_entries(sheet, written);
  if (!refused) return std::unexpected(SheetError::columnar(refused.error()));
  // A refused row returns here, before any event or notice goes out.
  if (auto ok = ensure_no_rejected_rows(sheet.id, "recompute_formula_columns", *refused); !ok) {
    return ok;
  }

  for (auto& u : updates) {
    auto shared = std::make_shared<const Entry>(std::move(u.entry));
    service.event_bus().publish(ChangeEvent::EntryUpdated{u.before_revision, shared});
    for (const HeaderId& h : u.changed_headers) {
      service.scheduler().notify(ChangeNotice::CellChange{sheet.id, h, shared->id});
    }
    publish_dependent_sheets(service, sheet.id, u.changed_headers);
  }
  return {};
}

void drain_recompute_queue(const SheetService& service) {
  // Held for the whole drain, because recompute_formula_columns expects the lock to be held and
  // does not take it.
  std::lock_guard lock(service.write_lock());
  uint64_t count = 0;
  while (auto task = service.scheduler().pop_task()) {
    if (auto ok = handle_task(service, *task); !ok) {
      platform::log::warn(kServiceLogTarget,
                          "ingest apply recompute drain failed; lazy on next read",
                          {{"error", ok.error().message()}});
      return;
    }
    // Skipped tasks count too, since handle_task reports them as success.
    ++count;
  }
  if (count > 0) platform::metrics::counter("quorvex_sheet_operations_total", count);
}

}  // namespace quorvex::sheet
