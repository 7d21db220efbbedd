/*
 * Builds the sheet service around one shared state and runs its ingest worker thread. Both
 * factories end in spawn, which creates the scheduler and the wake channel, puts the sending end
 * into the state and hands the receiving end to the worker. The worker has only a weak reference,
 * turned into a strong one for a single pass, so an idle worker does not keep the service alive.
 * The accessors hand out references into the shared state.
 */
#include "sheet/service.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

constexpr std::size_t kEventBusCapacity = 4096;
constexpr std::size_t kWorkerStackBytes = std::size_t{2} << 20;
constexpr const char* kWorkerName = "quorvex-ingest-worker";

// Carries the worker's arguments through the single void pointer of pthread_create. The starter
// owns it until the thread exists, then the thread frees it.
struct WorkerStart {
  WakeReceiver wake;
  std::weak_ptr<ServiceState> service;
};

// The worker loop: sleeps until woken, then runs one pass while the service still exists. A
// burst of wake-ups costs one pass. Ends when the service is gone.
void ingest_worker_main(WakeReceiver wake, std::weak_ptr<ServiceState> service) {
  while (wake.recv()) {
    // Wake-ups are drained before the pass, not after it, so one that arrives while rows are being
    // applied stays pending and leads to another pass.
    while (wake.try_recv()) {
    }
    // The strong reference lasts for one round of the loop and is dropped before the next wait. If
    // the last handle goes away during a pass, the state is destroyed on this thread.
    std::shared_ptr<ServiceState> state = service.lock();
    if (!state) return;
    if (!state->skip_ingest_pass.is_set()) SheetService::from_state(state).apply_ingest_batch();
  }
}

void* worker_entry(void* arg) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  // Linux keeps at most 15 bytes of a thread name; the name is cut to fit there.
  std::string name(kWorkerName);
#if defined(__APPLE__)
  // The macOS call can only name the calling thread, which is why the name is set inside the
  // worker and not by its starter.
  pthread_setname_np(name.c_str());
#else
  // Linux rejects a longer name outright instead of cutting it. The 21 characters of kWorkerName
  // become "quorvex-ingest-".
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
#endif
  ingest_worker_main(std::move(start->wake), std::move(start->service));
  return nullptr;
}

// The pthread calls return their error number and do not set errno, so the caller passes it in.
[[noreturn]] void spawn_failed(int err) {
  throw std::system_error(err, std::generic_category(), "spawn ingest worker");
}

// Starts the detached worker thread with a 2 MiB stack.
void start_ingest_worker(WakeReceiver wake, std::weak_ptr<ServiceState> service) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) spawn_failed(err);
  // Nobody joins this thread; its resources are freed when it returns.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (int err = pthread_attr_setstacksize(&attr, kWorkerStackBytes); err != 0) {
    pthread_attr_destroy(&attr);
    spawn_failed(err);
  }
  auto start = std::make_unique<WorkerStart>(WorkerStart{std::move(wake), std::move(service)});
  pthread_t thread;
  // start keeps ownership during the call, so if creation fails the exception frees the arguments.
  int err = pthread_create(&thread, &attr, worker_entry, start.get());
  pthread_attr_destroy(&attr);
  if (err != 0) spawn_failed(err);
  // The new thread may already have deleted the object by now. release only forgets the pointer
  // and does not touch what it points to.
  start.release();  // the thread owns it now
}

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

ServiceState::~ServiceState() = default;

SheetService SheetService::with_columnar_wal(store::MemoryStore store,
                                             std::shared_ptr<const types::ClockImpl> clock,
                                             std::shared_ptr<columnar::ColumnWal> wal) {
  EventBus bus = EventBus::with_capacity(kEventBusCapacity);
  auto columnar = std::make_unique<ColumnarEntryStore>(std::move(wal));
  return spawn(std::move(store), std::move(clock), std::move(bus), std::move(columnar));
}

SheetService SheetService::with_event_bus(store::MemoryStore store,
                                          std::shared_ptr<const types::ClockImpl> clock,
                                          EventBus bus) {
  auto columnar = std::make_unique<ColumnarEntryStore>(nullptr);
  return spawn(std::move(store), std::move(clock), std::move(bus), std::move(columnar));
}

SheetService SheetService::spawn(store::MemoryStore store,
                                 std::shared_ptr<const types::ClockImpl> clock, EventBus bus,
                                 std::unique_ptr<ColumnarEntryStore> columnar) {
  // The clock is copied here because the state takes it by move just below.
  auto scheduler = formula_incr::IncrementalScheduler::create(clock);
  auto [sender, receiver] = make_wake_channel();
  auto state =
      std::make_shared<ServiceState>(std::move(store), std::move(clock), std::move(bus),
                                     std::move(scheduler), std::move(columnar), std::move(sender));
  // The worker gets a weak reference converted from state. If the thread cannot be started, the
  // exception leaves state as the only owner and it is destroyed.
  start_ingest_worker(std::move(receiver), state);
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
