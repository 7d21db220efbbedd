/*
 * Assembles the service under test and gives tests direct access to its inner queue. In
 * synchronous mode the constructor builds the ServiceState itself and keeps the wake receiver, so
 * rows put in by queue_rows() wait until the test runs a pass. Otherwise the service's own
 * factories build it and `state` and `wake` stay empty. Events reach the test through `rx`, which
 * drain() empties.
 */
#include "sheet/ingest_fixture.hpp"

#include <gtest/gtest.h>

#include "formula_incr/scheduler.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/service_keys.hpp"
#include "store/backend.hpp"

namespace quorvex::sheet::testing {

types::DateTime TestClock::now() const {
  // Atomic and counted outside the lock, so reads() needs no lock either.
  ++reads_;
  std::lock_guard lock(mu_);
  return at_;
}

void TestClock::set(types::DateTime at) {
  std::lock_guard lock(mu_);
  at_ = at;
}

store::MemoryStore open_store(const TempDir& dir) {
  auto backend = store::LocalBackend::create(dir / "oss");
  EXPECT_TRUE(backend.has_value());
  auto opened = store::MemoryStore::open(dir / "wal", *backend);
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
  return std::move(*opened);
}

// Takes the events out of the receiver, so a second call returns only what was published since the
// first.
std::vector<ChangeEvent> drain(EventReceiver& rx) {
  std::vector<ChangeEvent> out;
  while (auto ev = rx.try_recv()) out.push_back(std::move(*ev));
  return out;
}

// `dir` is declared before `store`, so the directory exists when open_store() runs.
IngestFixture::IngestFixture(IngestOptions options) : store(open_store(dir)) {
  if (options.with_wal) wal = open_wal(dir / "cold");
  if (options.synchronous) {
    auto [sender, receiver] = make_wake_channel();
    wake.emplace(std::move(receiver));
    state = std::make_shared<ServiceState>(
        store, clock, bus, formula_incr::IncrementalScheduler::create(clock),
        std::make_unique<ColumnarEntryStore>(wal), std::move(sender));
    service = SheetService::from_state(state);
    return;
  }
  auto built = options.with_wal ? SheetService::with_columnar_wal(store, clock, wal)
                                : SheetService::with_event_bus(store, clock, bus);
  EXPECT_TRUE(built.has_value());
  service = std::move(*built);
  // A service built over a column log owns its own bus; listen there.
  if (options.with_wal) rx = service->event_bus().subscribe();
}

void IngestFixture::put_sheet(const Sheet& sheet) {
  ASSERT_TRUE(service->persist_sheet(sheet_key(sheet.id), sheet).has_value());
}

}  // namespace quorvex::sheet::testing

namespace quorvex::sheet::testing {

void IngestFixture::queue_rows(const types::SheetId& sheet_id,
                                std::vector<PendingIngestRow> rows) {
  service->state().ingest_queue.with([&](auto& queue) {
    auto& pending = queue[sheet_id];
    for (auto& row : rows) pending.push_back(std::move(row));
  });
}

size_t IngestFixture::queued(const types::SheetId& sheet_id) {
  return service->state().ingest_queue.with([&](auto& queue) {
    // Looks up with find() because operator[] would add an empty queue for the sheet just by
    // asking.
    auto it = queue.find(sheet_id);
    return it == queue.end() ? size_t{0} : it->second.size();
  });
}

}  // namespace quorvex::sheet::testing
