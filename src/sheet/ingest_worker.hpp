// The ingest worker: one named thread per sheet service that sleeps on the wake-up channel and
// runs an ingest pass per wake-up. It holds the service only weakly between passes and is
// stopped and joined when the service is destroyed, which first applies (or reports) the rows
// still queued. One turn of its loop is callable on its own for tests.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "platform/io_error.hpp"
#include "sheet/wake_channel.hpp"

namespace quorvex::sheet {

struct ServiceState;

// The worker thread's name (Linux keeps its first 15 bytes) and stack size.
inline constexpr const char* kIngestWorkerName = "quorvex-ingest-worker";
inline constexpr size_t kIngestWorkerStackBytes = size_t{2} << 20;

// One turn of the worker loop: waits for a wake-up, takes any further one already waiting,
// obtains the service and, unless its `skip_ingest_pass` marker is set, runs one ingest pass.
// False when the worker is to end: the channel is disconnected or the service is gone.
bool ingest_worker_turn(const WakeReceiver& wake, const std::weak_ptr<ServiceState>& service);

// A started worker thread, joinable. Move-only; destroying a running one joins it, so the
// channel must have been disconnected first (`shut_down_ingest`).
class IngestWorker {
 public:
  // Starts the named thread with `stack_bytes` of stack running the worker loop until it ends.
  // A thread that cannot be started is an error; nothing is left running.
  static std::expected<IngestWorker, platform::IoError> start(
      WakeReceiver wake, std::weak_ptr<ServiceState> service,
      size_t stack_bytes = kIngestWorkerStackBytes);

  IngestWorker() = default;
  IngestWorker(IngestWorker&& other) noexcept : thread_(std::exchange(other.thread_, {})) {}
  IngestWorker& operator=(IngestWorker&& other) noexcept;
  IngestWorker(const IngestWorker&) = delete;
  IngestWorker& operator=(const IngestWorker&) = delete;
  ~IngestWorker() { join(); }

  // Waits for the thread to end. On the worker thread itself (the service released by its own
  // pass) the thread is detached instead; it ends when that pass returns.
  void join();
  bool started() const { return thread_.has_value(); }

 private:
  std::optional<pthread_t> thread_;
};

// Called as the service state is destroyed, before any of its parts: disconnects the wake-up
// channel, waits for the worker to end, then runs one last ingest pass on the calling thread so
// that rows still queued are applied or dead-lettered (and the recompute queue drained) before
// the store is dropped. When passes are switched off, what is left is logged per sheet instead.
void shut_down_ingest(ServiceState& state);

}  // namespace quorvex::sheet
