// Shared pieces of the ingest tests: a clock the test sets, a record store in a temporary
// directory, a service over both that publishes on a bus the test listens to, and the events
// collected from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sheet/change.hpp"
#include "sheet/columnar_fixture.hpp"
#include "sheet/service.hpp"
#include "sheet/service_state.hpp"
#include "sheet/wake_channel.hpp"
#include "store/memory.hpp"
#include "support/temp_dir.hpp"
#include "types/clock.hpp"

namespace quorvex::sheet::testing {

using quorvex::testing::TempDir;

// A clock that stands still at what the test set, and counts how often it was read.
class TestClock final : public types::ClockImpl {
 public:
  explicit TestClock(types::DateTime at) : at_(at) {}
  types::DateTime now() const override;
  void set(types::DateTime at);
  uint64_t reads() const { return reads_; }

 private:
  mutable std::mutex mu_;
  types::DateTime at_;
  mutable std::atomic<uint64_t> reads_ = 0;
};

inline types::DateTime at_unix(int64_t seconds, uint32_t nanos = 0) {
  return types::DateTime::from_unix(seconds, nanos).value();
}

// A store over `<dir>/wal` with its objects under `<dir>/oss`.
store::MemoryStore open_store(const TempDir& dir);

// Every event the receiver holds now.
std::vector<ChangeEvent> drain(EventReceiver& rx);
// How many of `events` are of kind `E`.
template <class E>
size_t count_of(const std::vector<ChangeEvent>& events) {
  size_t n = 0;
  for (const auto& ev : events) n += std::holds_alternative<E>(ev.value) ? 1 : 0;
  return n;
}

// A service over a store in its own directory, a test clock and a bus the test listens on.
// `synchronous`: built without a worker thread (the test holds the channel's receiving end and
// drives every step itself); otherwise built as the program builds it. `with_wal`: with a
// column log under the same directory.
struct IngestOptions {
  bool synchronous = true;
  bool with_wal = false;
};

struct IngestFixture {
  explicit IngestFixture(IngestOptions options = {});

  TempDir dir;
  store::MemoryStore store;
  std::shared_ptr<TestClock> clock =
      std::make_shared<TestClock>(at_unix(1'700'000'000, 123'456'789));
  EventBus bus = EventBus::with_capacity(4096);
  EventReceiver rx = bus.subscribe();
  std::shared_ptr<columnar::ColumnWal> wal;
  // Set for a synchronous service only.
  std::shared_ptr<ServiceState> state;
  std::optional<WakeReceiver> wake;
  std::optional<SheetService> service;

  // Stores `sheet` under its key.
  void put_sheet(const Sheet& sheet);
  // Appends rows to the sheet's queue without waking the worker.
  void queue_rows(const types::SheetId& sheet_id, std::vector<PendingIngestRow> rows);
  // The rows queued for the sheet.
  size_t queued(const types::SheetId& sheet_id);
};

}  // namespace quorvex::sheet::testing
