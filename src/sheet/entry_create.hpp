// Entry creation: the durable write of one batch of complete, prepared entries of one sheet
// through the columnar store, all or nothing, and its fan-out (change events, formula scheduler
// notices, per-column write versions, derived-sheet staleness and ordered-column marks). Also
// the two rules the recompute drain shares: refused rows fail the whole batch, and formula
// results that do not fit their column are stamped as type errors.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "sheet/error.hpp"
#include "sheet/service.hpp"
#include "types/cell_codec.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

// Writes `entries` (complete: ids, stamps, revision and final values are taken as given) to the
// sheet's columnar copy and fans the change out. The whole batch is checked against the sheet's
// column schema before anything is logged: when any row would be refused, nothing is written
// and the batch fails as `ensure_no_rejected_rows` says. A column-log failure fails it too, with
// nothing changed. Only `SheetError::Columnar` is returned. An empty batch does nothing. Called
// with the service's `write_lock` held.
std::expected<void, SheetError> create_entries(const SheetService& service, const Sheet& sheet,
                                               std::span<const Entry> entries);

// Success for an empty list; otherwise logs the refusal and returns `Columnar` "{op}: the
// columnar store rejected {n} of the batch's rows (first: {id}) — a cell does not fit its
// column's type". `op` is a literal ("create_entries", "recompute_formula_columns").
std::expected<void, SheetError> ensure_no_rejected_rows(const types::SheetId& sheet_id,
                                                        std::string_view op,
                                                        std::span<const types::EntryId> rejected);

// The ids of the entries with a cell that the sheet's columns would refuse, in batch order: the
// check the columnar append makes row by row, made for the whole batch before it is logged.
// Fails when the sheet's schema itself is refused.
std::expected<std::vector<types::EntryId>, columnar::ColumnError> rows_refused_by_schema(
    const Sheet& sheet, std::span<const Entry> entries);

// `values` with every formula cell whose kind does not fit its column replaced by a `type`
// formula error {expected column type, got cell kind}; logged and counted per cell. Cells of
// headers without a formula, inferred or `auto` headers, and empty or error cells are kept.
types::CellMap stamp_formula_type_mismatches(const Sheet& sheet, types::CellMap values);

// The live derived sheets whose transform reads `source`, cached per source until the service's
// derived generation moves. A failed read counts (and is cached) as no dependents.
std::shared_ptr<const std::vector<types::SheetId>> derived_dependents_of(
    const SheetService& service, const types::SheetId& source);

// The ids of `ids` that still qualify, re-read now: present, not soft-deleted, derived, and
// still reading `source`.
std::vector<types::SheetId> live_derived_dependents(const SheetService& service,
                                                    const types::SheetId& source,
                                                    std::span<const types::SheetId> ids);

// Publishes `DependentSheetInvalidated` for each sheet other than `written` that holds a
// transitive formula depender of one of `headers` of `written`. The written sheet is re-read
// for its workspace only when there is such a sheet; a failed re-read publishes nothing.
void publish_dependent_sheets(const SheetService& service, const types::SheetId& written,
                              std::span<const types::HeaderId> headers);

}  // namespace quorvex::sheet
