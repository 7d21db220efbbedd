// The ingest path of the sheet service: queued rows are applied sheet by sheet as one batch
// each (re-checked against the stored sheet, inferred columns widened, created through
// `create_entries`) or dead-lettered, on the ingest worker thread. Each step is also callable on
// its own so that the pass can be driven synchronously.
#pragma once

#include <string_view>
#include <vector>

#include "sheet/service.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

// The log target of the service's events, the ingest path's included.
inline constexpr std::string_view kServiceLogTarget = "quorvex_sheet::service";

// The producer side: appends `rows` to the end of the sheet's queue (their `seq` numbers must be
// distinct from those of the rows already queued for the sheet), then posts a wake-up without
// waiting. Rows of one sheet are applied in queue order.
void enqueue_ingest_rows(const SheetService& service, const types::SheetId& sheet_id,
                         std::vector<PendingIngestRow> rows);

// One batch of the pass: copies every row queued for the first sheet that has any, applies them
// as one batch or dead-letters them, then removes exactly those rows from the queue. False when
// no row was queued (nothing done). Takes `write_lock` for the batch's checks and writes, never
// together with the queue's mutex.
bool apply_next_ingest_batch(const SheetService& service);

}  // namespace quorvex::sheet
