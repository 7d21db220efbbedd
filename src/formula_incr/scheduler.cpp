// Notices in, recompute tasks out, under the graph, queue and pending locks in that order.
#include "formula_incr/scheduler.hpp"

#include <utility>
#include <vector>

namespace quorvex::formula_incr {

const types::SheetId& ChangeNotice::sheet_id() const {
  // The lambda's return type is spelled out because a deduced one would drop the reference, and
  // the function would then return a reference to a temporary copy.
  return std::visit([](const auto& notice) -> const types::SheetId& { return notice.sheet_id; },
                    value);
}

std::optional<ColumnKey> ChangeNotice::source_column() const {
  if (const auto* cell = std::get_if<CellChange>(&value))
    return ColumnKey{cell->sheet_id, cell->header_id};
  if (const auto* formula = std::get_if<FormulaChanged>(&value))
    return ColumnKey{formula->sheet_id, formula->header_id};
  return std::nullopt;
}

std::shared_ptr<IncrementalScheduler> IncrementalScheduler::create(
    std::shared_ptr<const types::ClockImpl> clock) {
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<IncrementalScheduler>(new IncrementalScheduler(std::move(clock)));
}

IncrementalScheduler::IncrementalScheduler(std::shared_ptr<const types::ClockImpl> clock)
    : clock_(std::move(clock)) {}

IncrementalScheduler::LockedGraph IncrementalScheduler::lock_graph() {
  return LockedGraph(graph_mu_, graph_);
}

std::size_t IncrementalScheduler::notify(const ChangeNotice& notice) {
  const types::DateTime now = clock_->now();

  std::vector<ColumnKey> dependers;
  // The walk's result is a copy, so the graph lock can be released at the end of this block,
  // before the queue lock is taken. Edges recorded after that do not affect this notice.
  if (auto source = notice.source_column()) {
    std::lock_guard graph_lock(graph_mu_);
    dependers = graph_.transitive_dependers(*source);
  }
  if (dependers.empty()) return 0;

  std::size_t added = 0;
  std::lock_guard queue_lock(queue_mu_);
  std::lock_guard pending_lock(pending_mu_);
  for (const ColumnKey& key : dependers) {
    // With two dependers, one of them already waiting, only the other is queued and the result is
    // 1.
    if (pending_.contains(key)) continue;
    queue_.push_back(RecomputeTask{notice, key.sheet_id, key.header_id, now});
    pending_.insert(key);
    ++added;
  }
  return added;
}

std::optional<RecomputeTask> IncrementalScheduler::pop_task() {
  std::lock_guard queue_lock(queue_mu_);
  std::lock_guard pending_lock(pending_mu_);
  if (queue_.empty()) return std::nullopt;
  RecomputeTask task = std::move(queue_.front());
  queue_.pop_front();
  // Erased under the same two locks that took the task out, so a notice arriving while the caller
  // still recomputes this column queues it again.
  pending_.erase(ColumnKey{task.sheet_id, task.header_id});
  return task;
}

}  // namespace quorvex::formula_incr
