// The incremental formula scheduler: turns a change notice into recompute tasks for every formula
// column that depends on the changed one, directly or through others, and keeps them in a
// first-in, first-out queue in which each column waits at most once.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "formula_incr/graph.hpp"
#include "types/clock.hpp"
#include "types/id.hpp"

namespace quorvex::formula_incr {

// What `IncrementalScheduler::notify` is told. The variant order is fixed: code that branches
// on the kind relies on it.
struct ChangeNotice {
  // A cell of `entry_id` in column (`sheet_id`, `header_id`) changed.
  struct CellChange {
    types::SheetId sheet_id;
    types::HeaderId header_id;
    types::EntryId entry_id;
    bool operator==(const CellChange&) const = default;
  };
  // A sheet was deleted. Its own columns need no recomputation, so no dependers are looked up.
  struct SheetDeleted {
    types::SheetId sheet_id;
    bool operator==(const SheetDeleted&) const = default;
  };
  // The formula of column (`sheet_id`, `header_id`) changed: every row of its dependers is
  // stale, those of its own sheet included.
  struct FormulaChanged {
    types::SheetId sheet_id;
    types::HeaderId header_id;
    bool operator==(const FormulaChanged&) const = default;
  };
  using Variant = std::variant<CellChange, SheetDeleted, FormulaChanged>;

  Variant value;

  ChangeNotice(CellChange notice) : value(std::move(notice)) {}
  ChangeNotice(SheetDeleted notice) : value(std::move(notice)) {}
  ChangeNotice(FormulaChanged notice) : value(std::move(notice)) {}

  // The sheet every kind names.
  const types::SheetId& sheet_id() const;
  // The column whose dependers are stale; none for `SheetDeleted`.
  std::optional<ColumnKey> source_column() const;

  bool operator==(const ChangeNotice&) const = default;
};

// One queued recomputation of column (`sheet_id`, `header_id`).
struct RecomputeTask {
  // The notice that queued it.
  ChangeNotice cause;
  types::SheetId sheet_id;
  types::HeaderId header_id;
  // The scheduler clock's time when that notice arrived.
  types::DateTime queued_at;
  bool operator==(const RecomputeTask&) const = default;
};

// Shared by the sheet service and its worker through `shared_ptr`; every member is safe to call
// from any thread. Three locks: the graph lock, the queue lock and the pending lock. The graph
// lock is always taken alone; the queue lock is taken before the pending lock and released after
// it. A key is in the pending set exactly while a task for it is queued. Not copyable.
class IncrementalScheduler {
 public:
  // Holds the graph lock for its own lifetime; gives access to the graph meanwhile. Holding one
  // while calling `notify` or `pop_task` on the same thread deadlocks.
  class LockedGraph {
   public:
    DependencyGraph& operator*() const { return *graph_; }
    DependencyGraph* operator->() const { return graph_; }

   private:
    friend class IncrementalScheduler;
    LockedGraph(std::mutex& mu, DependencyGraph& graph) : lock_(mu), graph_(&graph) {}
    std::unique_lock<std::mutex> lock_;
    DependencyGraph* graph_;
  };

  // A scheduler with an empty graph, queue and pending set that reads `queued_at` from `clock`
  // (which must not be null).
  static std::shared_ptr<IncrementalScheduler> create(
      std::shared_ptr<const types::ClockImpl> clock);

  IncrementalScheduler(const IncrementalScheduler&) = delete;
  IncrementalScheduler& operator=(const IncrementalScheduler&) = delete;

  // Queues a task, at the back, for each transitive depender of the notice's column that is not
  // already waiting; a waiting task keeps its own cause and time. Reads the clock for every
  // notice, even one that queues nothing. Returns the number of tasks added.
  std::size_t notify(const ChangeNotice& notice);

  // Takes the oldest queued task, which frees its key to be queued again; nothing when the
  // queue is empty.
  std::optional<RecomputeTask> pop_task();

  // Takes the graph lock, for reading dependers (`transitive_dependers`) or recording edges.
  LockedGraph lock_graph();

 private:
  explicit IncrementalScheduler(std::shared_ptr<const types::ClockImpl> clock);

  const std::shared_ptr<const types::ClockImpl> clock_;

  std::mutex graph_mu_;
  DependencyGraph graph_;  // guarded by graph_mu_

  std::mutex queue_mu_;
  std::deque<RecomputeTask> queue_;  // guarded by queue_mu_

  std::mutex pending_mu_;
  ColumnKeySet pending_;  // guarded by pending_mu_
};

}  // namespace quorvex::formula_incr
