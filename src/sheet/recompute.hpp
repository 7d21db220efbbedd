// The formula recompute drain: the tasks queued in the service's formula scheduler are taken in
// queue order and each recomputes the formula columns of its sheet through the row evaluator;
// changed entries are written through the columnar store and announced, and the cells they
// change queue the follow-up tasks.
#pragma once

#include <expected>

#include "sheet/domain/sheet.hpp"
#include "sheet/error.hpp"
#include "sheet/service.hpp"

namespace quorvex::sheet {

// Takes `write_lock` and handles queued tasks until the queue is empty. The first failing task
// stops the drain (logged; the tasks still queued wait for the next drain). Tasks whose sheet is
// gone, soft-deleted or derived, whose column is missing or scalar, or that a cell change of the
// same sheet caused, are skipped. Runs on the ingest worker thread.
void drain_recompute_queue(const SheetService& service);

// Recomputes every formula column of `sheet` over its live entries and writes the entries whose
// values change (revision + 1, stamped now, no updating user). Without a row evaluator only
// formula type mismatches can change a value. Rows the columnar store refuses fail the call
// after the others were written. Called with `write_lock` held.
std::expected<void, SheetError> recompute_formula_columns(const SheetService& service,
                                                          const Sheet& sheet);

}  // namespace quorvex::sheet
