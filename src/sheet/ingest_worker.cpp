/*
 * Runs ingest passes on a dedicated thread and winds that thread down with the service. Each turn
 * blocks on the wake channel, locks the weak service pointer and runs a pass while holding it, so
 * an idle worker does not keep the service alive. Shutdown drops the sender, joins the thread, and
 * then handles leftover rows on the calling thread.
 */
#include "sheet/ingest_worker.hpp"

#include <string>

#include "platform/log.hpp"
#include "sheet/ingest.hpp"
#include "sheet/service.hpp"
#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

struct WorkerStart {
  WakeReceiver wake;
  std::weak_ptr<ServiceState> service;
};

void* worker_entry(void* arg) {
  // Takes over the block that `start` released, so it is freed when the loop ends.
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  std::string name(kIngestWorkerName);
#if defined(__APPLE__)
  pthread_setname_np(name.c_str());
#else
  // Linux allows 16 bytes including the terminator and rejects longer names outright; this one
  // becomes "quorvex-ingest-".
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
#endif
  while (ingest_worker_turn(start->wake, start->service)) {
  }
  return nullptr;
}

// Rows still queued, per sheet.
void report_left(ServiceState& state) {
  state.ingest_queue.with([](auto& queue) {
    for (const auto& [sheet_id, rows] : queue) {
      if (rows.empty()) continue;
      platform::log::warn(
          kServiceLogTarget, "ingest rows left unapplied at shutdown",
          {{"sheet_id", sheet_id.to_string()}, {"pending", std::to_string(rows.size())}});
    }
  });
}

}  // namespace

bool ingest_worker_turn(const WakeReceiver& wake, const std::weak_ptr<ServiceState>& service) {
  if (!wake.recv()) return false;
  // Merges wake-ups that are already waiting into the single pass below.
  while (wake.try_recv()) {
  }
  // This may become the last owner; the state is then destroyed on this thread when the turn
  // returns, which is the case `join` handles by detaching.
  std::shared_ptr<ServiceState> state = service.lock();
  if (!state) return false;
  if (!state->skip_ingest_pass.is_set()) SheetService::from_state(state).apply_ingest_batch();
  return true;
}

std::expected<IngestWorker, platform::IoError> IngestWorker::start(
    WakeReceiver wake, std::weak_ptr<ServiceState> service, size_t stack_bytes) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) {
    return std::unexpected(platform::IoError::from_errno(err));
  }
  if (int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(platform::IoError::from_errno(err));
  }
  auto start = std::make_unique<WorkerStart>(WorkerStart{std::move(wake), std::move(service)});
  pthread_t thread;
  int err = pthread_create(&thread, &attr, worker_entry, start.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(platform::IoError::from_errno(err));
  // Released only after creation succeeded; on failure the `unique_ptr` still frees the block.
  start.release();  // the thread owns it now
  IngestWorker worker;
  worker.thread_ = thread;
  return worker;
}

IngestWorker& IngestWorker::operator=(IngestWorker&& other) noexcept {
  if (this != &other) {
    // The thread held so far must end before its handle is overwritten, or it could no longer be
    // joined.
    join();
    thread_ = std::exchange(other.thread_, {});
  }
  return *this;
}

void IngestWorker::join() {
  if (!thread_) return;
  // A thread cannot wait for its own end, so it is detached here.
  if (pthread_equal(*thread_, pthread_self())) {
    pthread_detach(*thread_);
  } else {
    pthread_join(*thread_, nullptr);
  }
  thread_.reset();
}

void shut_down_ingest(ServiceState& state) {
  { WakeSender gone = std::move(state.ingest_wake); }
  // The sender has to be gone by now: otherwise the worker would stay blocked in `recv` and this
  // join would not return.
  state.ingest_worker.join();

  if (state.skip_ingest_pass.is_set()) {
    report_left(state);
    return;
  }
  // A handle that does not own the state: the last owner is already gone.
  SheetService::from_state(std::shared_ptr<ServiceState>(std::shared_ptr<ServiceState>(), &state))
      .apply_ingest_batch();
}

}  // namespace quorvex::sheet
