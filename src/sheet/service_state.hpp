// The shared state behind `SheetService` handles: the parts the service was built over, the
// ingest queue and the bookkeeping that entry creation, the ingest pass and the recompute drain
// keep. Every map, set and cache has its own mutex and no two of them are held together; none
// of them is persisted.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula_incr/scheduler.hpp"
#include "sheet/change.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/service.hpp"
#include "sheet/service_hooks.hpp"
#include "sheet/wake_channel.hpp"

namespace quorvex::sheet {

// A value under its own mutex, reached only through `with`.
template <class T>
class Guarded {
 public:
  // Runs `f(value)` with the mutex held and returns what it returns; nothing `f` returns may
  // refer into the value, which is unguarded once `with` returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mu_;
  T value_{};
};

// A slot that can be filled once and is then read without a lock.
template <class T>
class SetOnce {
 public:
  // Fills the slot; false (and `value` dropped) when it was filled before.
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (filled_.load(std::memory_order_relaxed)) return false;
    value_ = std::move(value);
    filled_.store(true, std::memory_order_release);
    return true;
  }
  // The value once filled, else null. Stays valid for the slot's life.
  const T* get() const { return filled_.load(std::memory_order_acquire) ? &value_ : nullptr; }

 private:
  std::mutex mu_;
  std::atomic<bool> filled_{false};
  T value_{};
};

// A marker without payload that can be set once and never cleared.
class OnceMarker {
 public:
  // True when this call set it.
  bool set() { return !set_.exchange(true, std::memory_order_acq_rel); }
  bool is_set() const { return set_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> set_{false};
};

struct ServiceState {
  ServiceState(store::MemoryStore store, std::shared_ptr<const types::ClockImpl> clock,
               EventBus bus, std::shared_ptr<formula_incr::IncrementalScheduler> scheduler,
               std::unique_ptr<ColumnarEntryStore> columnar, WakeSender ingest_wake);
  ~ServiceState();
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  // ---- given at construction ----
  store::MemoryStore store;
  std::shared_ptr<const types::ClockImpl> clock;
  EventBus event_bus;
  std::shared_ptr<formula_incr::IncrementalScheduler> scheduler;
  std::unique_ptr<ColumnarEntryStore> columnar;

  // Held by the row-major write-back, each ingest batch's writes and the recompute drain.
  std::mutex write_lock;

  // ---- ingest ----
  // Rows waiting per sheet, first in first out. Producers append under the mutex, then call
  // `SheetService::wake_ingest_worker`; only the ingest pass removes rows. Never held together
  // with `write_lock`.
  Guarded<std::unordered_map<types::SheetId, std::deque<PendingIngestRow>>> ingest_queue;
  // The highest `seq` applied per sheet; only raised. Never held together with `write_lock`.
  Guarded<std::unordered_map<types::SheetId, uint64_t>> applied_seqs;

  // ---- entry creation bookkeeping ----
  // Batches that wrote a non-empty cell, per (sheet, column); only grows.
  Guarded<std::map<std::pair<types::SheetId, types::HeaderId>, uint64_t>> column_write_versions;
  // Bumped when sheet definitions change; read without a lock. When it differs from the cache's
  // stamp the whole `derived_dependents` cache is dropped.
  std::atomic<uint64_t> derived_generation{0};
  struct DerivedDependents {
    uint64_t stamp = 0;
    std::unordered_map<types::SheetId, std::shared_ptr<const std::vector<types::SheetId>>> lists;
  };
  // Source sheet -> the derived sheets that read it, filled lazily under `stamp`.
  Guarded<DerivedDependents> derived_dependents;
  Guarded<std::set<types::SheetId>> stale_derived_sheets;
  Guarded<std::set<types::SheetId>> fresh_derived_sheets;
  Guarded<std::set<types::SheetId>> ordered_recompute_sheets;

  // ---- hooks, switch and markers (nothing in this program sets them) ----
  SetOnce<std::shared_ptr<const RowEvaluator>> row_evaluator;
  SetOnce<std::shared_ptr<const EntryHook>> entry_hook;
  std::atomic<bool> evaluate_on_intake{false};
  OnceMarker skip_inline_drain;
  // While set, the worker still takes wake-ups but runs no pass.
  OnceMarker skip_ingest_pass;

  // The sending end of the worker's wake-up channel; destroyed with the state, which ends the
  // worker.
  WakeSender ingest_wake;
};

}  // namespace quorvex::sheet
