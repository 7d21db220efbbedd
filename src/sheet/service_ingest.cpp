// The ingest pass run by the worker thread. Nothing in this program queues ingest rows, so the
// pass has no rows to apply; the worker, its wake-up channel and the queue are in place for it.
#include "sheet/service.hpp"

namespace quorvex::sheet {

void SheetService::apply_ingest_batch() const {}

}  // namespace quorvex::sheet
