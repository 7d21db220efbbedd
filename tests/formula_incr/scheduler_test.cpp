/*
 * Drives the incremental scheduler and its dependency graph through fixed sequences and one
 * threaded run. An edge leads from a source column to a column that reads it. notify queues a task
 * for each transitive depender that is not already waiting and returns how many it added; pop_task
 * hands tasks out in queue order, after which a column may be queued again. The fixture shares a
 * stepping clock with its scheduler, so the time stored in a task tells which notice queued it.
 * Edges have to be in the graph before the notice that should follow them.
 */
#include "formula_incr/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "formula_incr/graph.hpp"

namespace quorvex::formula_incr {
namespace {

using types::EntryId;
using types::HeaderId;
using types::SheetId;
using types::Ulid;

// Each reading is one second later than the one before, starting at 1000 s after the epoch.
class StepClock final : public types::ClockImpl {
 public:
  // fetch_add returns the old value, so the first reading is exactly 1000. Threads that call this
  // at once still get different seconds.
  types::DateTime now() const override {
    const int64_t n = reads_.fetch_add(1);
    return *types::DateTime::from_unix(1000 + n, 0);
  }
  int64_t reads() const { return reads_.load(); }

 private:
  // Mutable because now() is const, and atomic because the concurrent test calls notify from four
  // threads.
  mutable std::atomic<int64_t> reads_{0};
};

types::DateTime at_second(int64_t seconds) { return *types::DateTime::from_unix(seconds, 0); }

// Header ids start at 1000, above the sheet numbers used here, so a mix-up of the two ids cannot
// match by accident: key(1, 2) is sheet 1, header 1002.
ColumnKey key(unsigned sheet, unsigned header) {
  return ColumnKey{SheetId(Ulid(sheet)), HeaderId(Ulid(1000 + header))};
}

ChangeNotice cell_change(const ColumnKey& k, unsigned entry) {
  return ChangeNotice::CellChange{k.sheet_id, k.header_id, EntryId(Ulid(entry))};
}

class SchedulerTest : public ::testing::Test {
 protected:
  // The lock handle is a temporary that ends with the statement, so the graph is free again before
  // the next notify.
  void edge(const ColumnKey& source, const ColumnKey& depender) {
    scheduler->lock_graph()->add_depender(source, depender);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On an empty
  // queue the default key is returned, so nothing is dereferenced.
  ColumnKey popped_key() {
    auto task = scheduler->pop_task();
    EXPECT_TRUE(task.has_value());
    return task ? ColumnKey{task->sheet_id, task->header_id} : ColumnKey{};
  }

  // Must stay above `scheduler`, whose initializer passes this pointer on. The test keeps its own
  // share so that it can count the readings.
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::shared_ptr<IncrementalScheduler> scheduler = IncrementalScheduler::create(clock);
  const ColumnKey a = key(1, 1), b = key(1, 2), c = key(2, 3), d = key(2, 4);
};

// The clock is read once per notice even when nothing is queued, which is why the expected seconds
// elsewhere can be found by counting notify calls.
TEST_F(SchedulerTest, EmptyGraphQueuesNothingButReadsTheClockForEveryKind) {
  const std::vector<ChangeNotice> notices = {cell_change(a, 7),
                                             ChangeNotice::SheetDeleted{a.sheet_id},
                                             ChangeNotice::FormulaChanged{a.sheet_id, a.header_id}};
  for (const auto& notice : notices) EXPECT_EQ(scheduler->notify(notice), 0u);
  EXPECT_EQ(clock->reads(), 3);
  EXPECT_FALSE(scheduler->pop_task().has_value());
  EXPECT_FALSE(scheduler->pop_task().has_value());
}

TEST_F(SchedulerTest, ChainQueuesTransitiveDependersOnceWhilePendingAndAgainAfterPop) {
  edge(a, b);  // b reads a
  edge(b, c);  // c reads b
  const ChangeNotice first = cell_change(a, 1);
  EXPECT_EQ(scheduler->notify(first), 2u);              // t=1000: b, c
  EXPECT_EQ(scheduler->notify(cell_change(a, 2)), 0u);  // t=1001: both still waiting
  auto task_b = scheduler->pop_task();
  ASSERT_TRUE(task_b.has_value());
  EXPECT_EQ(*task_b, (RecomputeTask{first, b.sheet_id, b.header_id, at_second(1000)}));
  // b was popped and can be queued again, but c is still waiting and is skipped, so this notice
  // adds one task, not two.
  const ChangeNotice third = cell_change(a, 3);
  EXPECT_EQ(scheduler->notify(third), 1u);  // t=1002: b again, behind c

  auto task_c = scheduler->pop_task();
  ASSERT_TRUE(task_c.has_value());
  EXPECT_EQ(*task_c, (RecomputeTask{first, c.sheet_id, c.header_id, at_second(1000)}));
  auto task_b_again = scheduler->pop_task();
  ASSERT_TRUE(task_b_again.has_value());
  EXPECT_EQ(*task_b_again, (RecomputeTask{third, b.sheet_id, b.header_id, at_second(1002)}));
  EXPECT_FALSE(scheduler->pop_task().has_value());
}

// The second notice also reaches c at second 1001, but a waiting task is not updated: c keeps the
// first cause and second 1000.
TEST_F(SchedulerTest, WaitingTaskKeepsItsOwnCauseAndTime) {
  edge(a, c);
  edge(b, c);
  edge(b, d);
  const ChangeNotice from_a = cell_change(a, 1);
  EXPECT_EQ(scheduler->notify(from_a), 1u);             // c
  EXPECT_EQ(scheduler->notify(cell_change(b, 2)), 1u);  // d only; c is waiting
  auto first = scheduler->pop_task();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->cause, from_a);
  EXPECT_EQ(first->queued_at, at_second(1000));
  EXPECT_EQ(popped_key(), d);
}

TEST_F(SchedulerTest, FormulaChangeLooksUpDependersAndSheetDeletionDoesNot) {
  edge(a, b);
  // Column a is on this sheet and has the depender b, yet a sheet deletion queues nothing.
  EXPECT_EQ(scheduler->notify(ChangeNotice::SheetDeleted{a.sheet_id}), 0u);
  EXPECT_FALSE(scheduler->pop_task().has_value());

  const ChangeNotice formula = ChangeNotice::FormulaChanged{a.sheet_id, a.header_id};
  EXPECT_EQ(scheduler->notify(formula), 1u);
  auto task = scheduler->pop_task();
  ASSERT_TRUE(task.has_value());
  EXPECT_TRUE(std::holds_alternative<ChangeNotice::FormulaChanged>(task->cause.value));
  EXPECT_EQ(task->cause.sheet_id(), a.sheet_id);
}

// d has the higher sheet and header ids, so a queue sorted by key would give b first and fail
// here.
TEST_F(SchedulerTest, QueueIsFirstInFirstOutAcrossNotices) {
  edge(c, d);
  edge(a, b);
  EXPECT_EQ(scheduler->notify(cell_change(c, 1)), 1u);
  EXPECT_EQ(scheduler->notify(cell_change(a, 1)), 1u);
  EXPECT_EQ(popped_key(), d);
  EXPECT_EQ(popped_key(), b);
}

// Breadth-first order is fixed between levels and free within one, so each case gives the
// expected result as levels of keys.
TEST(DependencyGraphTest, TransitiveDependers) {
  const ColumnKey a = key(1, 1), b = key(1, 2), c = key(2, 3), d = key(2, 4);
  // Has the header of a but the sheet of c. No edge starts from it, so a lookup by header alone
  // would wrongly find b.
  const ColumnKey a_header_other_sheet{c.sheet_id, a.header_id};
  struct Case {
    const char* name;
    std::vector<std::pair<ColumnKey, ColumnKey>> edges;  // (source, depender)
    ColumnKey start;
    std::vector<std::vector<ColumnKey>> levels;
  };
  const std::vector<Case> cases = {
      {"cycle a -> b -> a reports b, then a", {{a, b}, {b, a}}, a, {{b}, {a}}},
      {"a column reading itself, recorded twice", {{a, a}, {a, a}}, a, {{a}}},
      {"diamond: d once, after both of its sources",
       {{a, b}, {a, c}, {b, d}, {c, d}},
       a,
       {{b, c}, {d}}},
      {"a level is finished before the next begins", {{a, b}, {b, d}, {a, c}}, a, {{b, c}, {d}}},
      {"only what lies downstream", {{a, b}, {b, c}}, b, {{c}}},
      {"keys differ by sheet as well as by header", {{a, b}}, a_header_other_sheet, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    DependencyGraph graph;
    for (const auto& [source, depender] : tc.edges) graph.add_depender(source, depender);
    const std::vector<ColumnKey> result = graph.transitive_dependers(tc.start);
    auto pos = result.begin();
    // Each level takes its number of keys from the result and compares them as a set. For the
    // diamond, the first two keys must be b and c in either order, and the third d. A duplicate
    // would shrink the set and fail.
    for (const auto& level : tc.levels) {
      // Stops the test before the iterator could move past the end of a result that is too short.
      ASSERT_GE(result.end() - pos, static_cast<std::ptrdiff_t>(level.size()));
      const ColumnKeySet got(pos, pos + static_cast<std::ptrdiff_t>(level.size()));
      EXPECT_EQ(got, ColumnKeySet(level.begin(), level.end()));
      pos += static_cast<std::ptrdiff_t>(level.size());
    }
    // Keys left over would be dependers that no level expected.
    EXPECT_EQ(pos, result.end());
  }
}

// Writers notify and readers pop at the same time; every queued task is popped exactly once and
// no column is ever waiting twice. Meant for the sanitizer builds.
TEST_F(SchedulerTest, ConcurrentNotifyAndPopKeepTheQueueConsistent) {
  constexpr unsigned kSources = 8, kDependersEach = 16, kRounds = 300;
  // Gives 8 times 16 = 128 different dependers, since the header number s * 16 + dep does not
  // repeat. No depender is itself a source, so one notice queues at most 16 tasks.
  for (unsigned s = 0; s < kSources; ++s)
    for (unsigned dep = 0; dep < kDependersEach; ++dep)
      edge(key(100 + s, 0), key(200 + dep % 5, s * kDependersEach + dep));

  std::atomic<std::size_t> queued{0}, popped{0};
  std::atomic<bool> writers_done{false};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < 4; ++w) {
    // w is captured by value because the loop changes it while the thread runs; the shared
    // counters are captured by reference.
    threads.emplace_back([&, w] {
      for (unsigned round = 0; round < kRounds; ++round) {
        queued += scheduler->notify(cell_change(key(100 + (round + w) % kSources, 0), round));
        if (round % 50 == 0) {
          // Readers of the graph take its lock between notices.
          auto graph = scheduler->lock_graph();
          EXPECT_EQ(graph->transitive_dependers(key(100, 0)).size(), kDependersEach);
        }
      }
    });
  }
  for (unsigned r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!writers_done.load()) {
        if (scheduler->pop_task()) ++popped;
      }
    });
  }
  // The order matters: writers are joined first, then the flag is set, and only then can the
  // poppers leave their loop and be joined.
  for (unsigned w = 0; w < 4; ++w) threads[w].join();
  writers_done = true;
  for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();

  // The poppers may stop with tasks still waiting, so the rest is drained here on one thread and
  // added to the popped count.
  std::vector<ColumnKey> left;
  while (auto task = scheduler->pop_task()) left.push_back({task->sheet_id, task->header_id});
  ColumnKeySet distinct(left.begin(), left.end());
  EXPECT_EQ(distinct.size(), left.size());
  EXPECT_EQ(popped.load() + left.size(), queued.load());
  // One reading for each notice: 4 writers times 300 rounds is 1200.
  EXPECT_EQ(clock->reads(), int64_t{4} * kRounds);
}

}  // namespace
}  // namespace quorvex::formula_incr
