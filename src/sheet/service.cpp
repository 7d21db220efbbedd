#include "sheet/service.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "sheet/ingest_worker.hpp"
#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

constexpr std::size_t kEventBusCapacity = 4096;

}  // namespace

ServiceState::ServiceState(store::MemoryStore store_in,
                           std::shared_ptr<const types::ClockImpl> clock_in, EventBus bus,
                           std::shared_ptr<formula_incr::IncrementalScheduler> scheduler_in,
                           std::unique_ptr<ColumnarEntryStore> columnar_in, WakeSender wake)
    : store(std::move(store_in)),
      clock(std::move(clock_in)),
      event_bus(std::move(bus)),
      scheduler(std::move(scheduler_in)),
      columnar(std::move(columnar_in)),
      ingest_wake(std::move(wake)) {}

// The worker is stopped, and what it held applied or reported, before any part is dropped.
ServiceState::~ServiceState() { shut_down_ingest(*this); }

std::expected<SheetService, SheetError> SheetService::with_columnar_wal(
    store::MemoryStore store, std::shared_ptr<const types::ClockImpl> clock,
    std::shared_ptr<columnar::ColumnWal> wal) {
  EventBus bus = EventBus::with_capacity(kEventBusCapacity);
  auto columnar = std::make_unique<ColumnarEntryStore>(std::move(wal));
  return spawn(std::move(store), std::move(clock), std::move(bus), std::move(columnar));
}

std::expected<SheetService, SheetError> SheetService::with_event_bus(
    store::MemoryStore store, std::shared_ptr<const types::ClockImpl> clock, EventBus bus) {
  auto columnar = std::make_unique<ColumnarEntryStore>(nullptr);
  return spawn(std::move(store), std::move(clock), std::move(bus), std::move(columnar));
}

std::expected<SheetService, SheetError> SheetService::spawn(
    store::MemoryStore store, std::shared_ptr<const types::ClockImpl> clock, EventBus bus,
    std::unique_ptr<ColumnarEntryStore> columnar) {
  auto scheduler = formula_incr::IncrementalScheduler::create(clock);
  auto [sender, receiver] = make_wake_channel();
  auto state =
      std::make_shared<ServiceState>(std::move(store), std::move(clock), std::move(bus),
                                     std::move(scheduler), std::move(columnar), std::move(sender));
  auto worker = IngestWorker::start(std::move(receiver), state);
  if (!worker) {
    return std::unexpected(SheetError::store(quorvex::store::StoreError::io(
        kIngestWorkerName,
        platform::IoError::custom(worker.error().code(),
                                  "spawn ingest worker: " + worker.error().message()))));
  }
  state->ingest_worker = std::move(*worker);
  return SheetService(std::move(state));
}

SheetService SheetService::from_state(std::shared_ptr<ServiceState> state) {
  return SheetService(std::move(state));
}

void SheetService::wake_ingest_worker() const { state_->ingest_wake.try_send(); }

store::MemoryStore& SheetService::store() const { return state_->store; }
const std::shared_ptr<const types::ClockImpl>& SheetService::clock() const { return state_->clock; }
const EventBus& SheetService::event_bus() const { return state_->event_bus; }
formula_incr::IncrementalScheduler& SheetService::scheduler() const { return *state_->scheduler; }
ColumnarEntryStore& SheetService::columnar() const { return *state_->columnar; }
std::mutex& SheetService::write_lock() const { return state_->write_lock; }

}  // namespace quorvex::sheet
