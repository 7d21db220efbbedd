// Ingest batch apply at 100,000 rows queued for one sheet of four columns (text, number, bool,
// date): the whole batch taken, checked, widened where needed and created in one pass (rows/s).
// Once over a column-delta log (one synced batch write, the durable path) and once without one
// (in-memory columnar copy only). The service runs without its worker thread: the pass is
// driven on the benchmark's thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "columnar/wal.hpp"
#include "formula_incr/scheduler.hpp"
#include "platform/decimal.hpp"
#include "sheet/change.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/ingest.hpp"
#include "sheet/service.hpp"
#include "sheet/service_keys.hpp"
#include "sheet/service_state.hpp"
#include "store/backend.hpp"
#include "store/memory.hpp"
#include "types/clock.hpp"

namespace {

using namespace quorvex;
using sheet::Header;
using sheet::HeaderMeta;
using types::CellValue;

// Each iteration builds a fresh service in a temporary directory, queues the same prepared rows
// for one sheet, and times a single call that applies them. The sheet and rows are made once and
// tied together by shared ids: the rows carry the sheet's id and key their cells by the ids of its
// headers. Setup, the check that the queue was drained, and teardown all run with the timer
// paused. The benchmark's argument chooses whether the column store gets a log.
constexpr uint64_t kRows = 100'000;

// Columns 0 to 3 get ids 100 to 103. Both the headers and the cells go through this function, so a
// cell always finds its column.
types::HeaderId hid(uint64_t n) { return types::HeaderId(types::Ulid(100 + n)); }

sheet::Sheet make_sheet() {
  sheet::Sheet s;
  s.id = types::SheetId(types::Ulid(7));
  s.workspace_id = types::WorkspaceId(types::Ulid(8));
  s.name = "ingest bench";
  // The order must match the values set in make_rows: text, number, bool, date for columns 0 to 3.
  const HeaderMeta metas[] = {HeaderMeta{sheet::TextMeta{}},
                              HeaderMeta{sheet::NumberMeta{2, {}, {}, {}}},
                              HeaderMeta{sheet::BoolMeta{}}, HeaderMeta{sheet::DateMeta{}}};
  for (uint64_t i = 0; i < 4; ++i) {
    Header h;
    h.id = hid(i);
    h.code = "c" + std::to_string(i);
    h.display_name = h.code;
    h.meta = metas[i];
    s.headers.push_back(std::move(h));
  }
  return s;
}

std::vector<sheet::PendingIngestRow> make_rows(const sheet::Sheet& s) {
  const auto at = types::DateTime::from_unix(1'700'000'000, 0).value();
  std::vector<sheet::PendingIngestRow> rows;
  rows.reserve(kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    sheet::Entry e;
    // Bit 90 is set and the row number fills the low bits, so ids are distinct and rise with i.
    e.id = types::EntryId(types::Ulid((types::Uint128{1} << 90) | i));
    e.sheet_id = s.id;
    e.workspace_id = s.workspace_id;
    e.values[hid(0)] = CellValue::text("row " + std::to_string(i));
    // The fraction is not zero-padded: i = 1005 gives "5.5" and i = 1234 gives "234.34", so there
    // are never more than two decimals.
    e.values[hid(1)] = CellValue::number(
        *platform::Decimal::parse(std::to_string(i % 1000) + "." + std::to_string(i % 100)));
    e.values[hid(2)] = CellValue::boolean(i % 2 == 0);
    e.values[hid(3)] = CellValue::date(types::DateTime::from_unix(1'600'000'000 + i, 0).value());
    e.created_at = at;
    e.updated_at = at;
    e.revision = 1;
    rows.push_back({std::move(e), i, false});
  }
  return rows;
}

void BM_IngestBatchApply(benchmark::State& state) {
  const bool with_log = state.range(0) != 0;
  const sheet::Sheet s = make_sheet();
  const auto rows = make_rows(s);
  for (auto _ : state) {
    state.PauseTiming();
    // mkdtemp replaces the trailing X's in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx-ingest-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(tmpl.data());
    {
      // This inner block destroys the service, store and log before the directory is removed
      // below, while the timer is still paused.
      auto backend = store::LocalBackend::create(dir / "oss");
      auto store = store::MemoryStore::open(dir / "wal", *backend);
      std::shared_ptr<columnar::ColumnWal> wal;
      // With argument 0 the pointer stays null and the entry store is built without a log.
      if (with_log) wal = *columnar::ColumnWal::open(dir / "cold");
      auto clock = types::make_system_clock();
      auto [sender, receiver] = sheet::make_wake_channel();
      auto svc_state = std::make_shared<sheet::ServiceState>(
          *store, clock, sheet::EventBus::with_capacity(4096),
          formula_incr::IncrementalScheduler::create(clock),
          std::make_unique<sheet::ColumnarEntryStore>(wal), std::move(sender));
      auto service = sheet::SheetService::from_state(svc_state);
      (void)service.persist_sheet(sheet::sheet_key(s.id), s);
      // The rows are copied, not moved, because the next iteration needs them again.
      service.state().ingest_queue.with(
          [&](auto& queue) { queue[s.id].assign(rows.begin(), rows.end()); });
      state.ResumeTiming();

      benchmark::DoNotOptimize(sheet::apply_next_ingest_batch(service));

      state.PauseTiming();
      // The queue is keyed by sheet, so empty means the sheet's own key is gone, not just that its
      // row list is empty.
      if (!service.state().ingest_queue.with([](auto& q) { return q.empty(); })) {
        state.SkipWithError("the batch was not applied");
      }
    }
    std::filesystem::remove_all(dir);
    // The timer must be running again when the iteration ends, since the next one starts by
    // pausing it.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_IngestBatchApply)
    ->ArgName("column_log")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
