// An entry hook that watches the thread ingest passes run on, from inside it: the thread's id and
// name as the thread itself sees them, how many entries it applied, and a signal the thread sets
// as it ends (its thread-local objects are destroyed on its way out, before a join of it
// returns). Lets a test wait for the worker's own events instead of looking for it in the system's
// list of threads.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sheet/service_hooks.hpp"

namespace quorvex::sheet::testing {

class WorkerProbe final : public EntryHook {
 public:
  void entry_created(const Sheet&, const Entry&) const override {
    // One per thread: a worker thread serves one service, so one probe.
    thread_local ExitSignal on_exit;
    on_exit.seen = seen_;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard lock(seen_->mu);
      seen_->tid = ::gettid();
      seen_->name = name;
    }
    seen_->entries.fetch_add(1);
    seen_->entries.notify_all();
  }

  // Waits (without a limit of its own; ctest's bounds the test) until `n` entries were applied.
  void wait_for_entries(uint64_t n) const {
    for (uint64_t got = seen_->entries.load(); got < n; got = seen_->entries.load()) {
      seen_->entries.wait(got);
    }
  }
  // Waits until the thread that applied the entries has ended.
  void wait_for_end() const { seen_->ended.wait(false); }
  bool ended() const { return seen_->ended.load(); }
  // The id and name of the thread that applied the last entry (0 and "" before any).
  pid_t tid() const {
    std::lock_guard lock(seen_->mu);
    return seen_->tid;
  }
  std::string thread_name() const {
    std::lock_guard lock(seen_->mu);
    return seen_->name;
  }

 private:
  struct Seen {
    std::atomic<uint64_t> entries = 0;
    std::atomic<bool> ended = false;
    std::mutex mu;
    pid_t tid = 0;     // guarded by mu
    std::string name;  // guarded by mu
  };
  struct ExitSignal {
    std::shared_ptr<Seen> seen;
    ~ExitSignal() {
      if (!seen) return;
      seen->ended = true;
      seen->ended.notify_all();
    }
  };

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

}  // namespace quorvex::sheet::testing
