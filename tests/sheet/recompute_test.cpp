// The formula recompute drain: task order, skip rules, and entries rewritten with their events.
#include "sheet/recompute.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "formula_incr/scheduler.hpp"
#include "platform/log.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/entry_create.hpp"
#include "sheet/ingest_fixture.hpp"
#include "sheet/service_hooks.hpp"

namespace quorvex::sheet {
namespace {

using formula_incr::ChangeNotice;
using ::testing::ElementsAre;
using testing::entry_of;
using ::testing::HasSubstr;
using testing::header;
using testing::hid;
using testing::num;
using testing::sid;
using types::CellMap;
using types::CellValue;

// Records which sheets it was asked about by column; computes the formula h2 as 2 × h1.
class DoublingEvaluator final : public RowEvaluator {
 public:
  CellMap evaluate_row(const Sheet&, CellMap values, types::EntryId) const override {
    return values;
  }
  // Notes the sheet id and returns no column, so h3 never gets a value from here; the tests only
  // learn which sheets were asked about, and in which order.
  std::optional<std::vector<std::pair<types::EntryId, CellValue>>> evaluate_column(
      const Sheet& sheet, const Header&, const std::vector<Entry>&) const override {
    std::lock_guard lock(mu_);
    sheets_.push_back(sheet.id);
    return std::nullopt;
  }
  CellMap evaluate_row_formulas(const Sheet&, const CellMap& values,
                                const std::set<types::HeaderId>&) const override {
    return doubled(values);
  }
  std::vector<CellMap> evaluate_rows(
      const Sheet&, const std::vector<std::pair<types::EntryId, CellMap>>& rows) const override {
    std::vector<CellMap> out;
    for (const auto& [id, values] : rows) out.push_back(doubled(values));
    return out;
  }
  // h2 = 2 × h1 for the small whole numbers the tests use.
  static CellMap doubled(CellMap values) {
    // Matches h1 against the numbers 0 to 9 by equality: an h1 of 2 sets h2 to 4. With h1 missing,
    // or outside that range, the values come back unchanged, including any h2 already there.
    if (auto it = values.find(hid(1)); it != values.end()) {
      for (int n = 0; n < 10; ++n) {
        if (it->second == num(std::to_string(n))) values[hid(2)] = num(std::to_string(2 * n));
      }
    }
    return values;
  }
  std::vector<types::SheetId> sheets() const {
    // Returns a copy made under the lock, so the caller can inspect it without holding the mutex.
    std::lock_guard lock(mu_);
    return sheets_;
  }

 private:
  // Both members are mutable because the evaluator interface is const, yet evaluate_column has to
  // record its calls.
  mutable std::mutex mu_;
  mutable std::vector<types::SheetId> sheets_;
};

class RecomputeTest : public ::testing::Test, public testing::IngestFixture {
 protected:
  void SetUp() override {
    // Warnings must stay enabled: the read failure test looks for a logged line on stderr.
    platform::log::set_filter("warn");
    evaluator = std::make_shared<DoublingEvaluator>();
    // The service and the fixture share one evaluator, which is how a test can read the recorded
    // sheets after the drain.
    ASSERT_TRUE(service->state().row_evaluator.set(evaluator));
  }

  // h1 number, h2 number formula (row), h3 scalar formula: the column tasks name.
  Sheet formula_sheet(uint64_t n) {
    Header h2 = header(2, testing::number_meta(0));
    h2.formula = "=h1*2";
    // h3 is the only scalar column here, and tasks must name it to reach evaluate_column; a task
    // for the row formula h2 is skipped.
    Header h3 = header(3, testing::number_meta(0), HeaderKind::Scalar);
    h3.formula = "=sum(h2)";
    return testing::sheet_with(n, {header(1, testing::number_meta(0)), h2, h3});
  }
  // A cell change in `source` that makes (`target`, h3) stale.
  void queue_task(const types::SheetId& source, const types::SheetId& target) {
    // The dependency edge has to be in the graph before the notice, since the notice finds the
    // stale columns through it. Callers pass a different source sheet for each target, so that one
    // notice queues one task.
    service->scheduler().lock_graph()->add_depender({source, hid(9)}, {target, hid(3)});
    service->scheduler().notify(ChangeNotice::CellChange{source, hid(9), testing::eid(1)});
  }

  std::shared_ptr<DoublingEvaluator> evaluator;
};

// The tasks are queued as b, c, a while the sheets are stored as a, b, c, so a drain that followed
// storage or id order would fail here.
TEST_F(RecomputeTest, TasksAreHandledInQueueOrder) {
  const Sheet a = formula_sheet(1), b = formula_sheet(2), c = formula_sheet(3);
  for (const auto& s : {a, b, c}) put_sheet(s);
  queue_task(sid(40), b.id);
  queue_task(sid(41), c.id);
  queue_task(sid(42), a.id);
  drain_recompute_queue(*service);
  EXPECT_THAT(evaluator->sheets(), ElementsAre(b.id, c.id, a.id));
  EXPECT_FALSE(service->scheduler().pop_task().has_value());
}

// Each task has its own reason to be skipped. The empty evaluator list shows that no column was
// computed, and the empty queue shows that the tasks were still taken, not left for a later drain.
TEST_F(RecomputeTest, TasksThatNeedNoWorkAreSkippedAndTaken) {
  Sheet deleted = formula_sheet(2);
  deleted.deleted_at = testing::micros(1);
  Sheet derived = formula_sheet(3);
  derived.kind.value =
      DerivedSpec{DerivedTransform{transforms::Dedupe{sid(1), {}, {}}}, hid(1), {}};
  for (const auto& s : {deleted, derived}) put_sheet(s);
  // This sheet is live and not derived, so the two tasks aimed at it can be skipped only because
  // of their source or their target column.
  Sheet own = formula_sheet(4);
  put_sheet(own);

  queue_task(sid(40), sid(1));  // no such sheet
  queue_task(sid(41), deleted.id);
  queue_task(sid(42), derived.id);
  queue_task(own.id, own.id);  // caused by a cell of the same sheet
  // A row-kind column as the target.
  service->scheduler().lock_graph()->add_depender({sid(43), hid(9)}, {own.id, hid(2)});
  service->scheduler().notify(ChangeNotice::CellChange{sid(43), hid(9), testing::eid(1)});

  drain_recompute_queue(*service);
  EXPECT_TRUE(evaluator->sheets().empty());
  EXPECT_FALSE(service->scheduler().pop_task().has_value());
}

TEST_F(RecomputeTest, ChangedEntriesAreWrittenWithTheNextRevisionAndAnnounced) {
  Sheet s = formula_sheet(1);
  put_sheet(s);
  // The stored h2 is stale: h1 is 2, so the recompute must turn 0 into 4. The second entry already
  // holds 6 for an h1 of 3 and must not be rewritten.
  Entry changed = entry_of(s, 1, {{hid(1), num("2")}, {hid(2), num("0")}});
  changed.revision = 4;
  Entry same = entry_of(s, 2, {{hid(1), num("3")}, {hid(2), num("6")}});
  ASSERT_TRUE(create_entries(*service, s, std::vector{changed, same}).has_value());
  // Throws away the events caused by creating the entries, so that the counts below cover the
  // drain alone.
  testing::drain(rx);
  const Sheet other = formula_sheet(7);
  put_sheet(other);
  // Makes h3 of the other sheet depend on the h2 about to be rewritten, which gives the drain a
  // follow-up task.
  service->scheduler().lock_graph()->add_depender({s.id, hid(2)}, {other.id, hid(3)});
  // A fixed clock value lets updated_at be compared exactly, and tells the rewritten entry from
  // the untouched one.
  clock->set(testing::at_unix(1'900'000'000));

  queue_task(sid(40), s.id);
  drain_recompute_queue(*service);

  auto rows = service->columnar().list_entries(s);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].values.at(hid(2)), num("4"));
  EXPECT_EQ((*rows)[0].revision, 5u);
  EXPECT_EQ((*rows)[0].updated_at, testing::at_unix(1'900'000'000));
  EXPECT_FALSE((*rows)[0].updated_by.has_value());
  // Comparing the whole entry also proves that its revision and update time did not move.
  EXPECT_EQ((*rows)[1], same);

  auto events = testing::drain(rx);
  ASSERT_EQ(testing::count_of<ChangeEvent::EntryUpdated>(events), 1u);
  const auto& updated = std::get<ChangeEvent::EntryUpdated>(events[0].value);
  // The event carries the revision from before the write, 4, while the stored entry is already at
  // 5.
  EXPECT_EQ(updated.before_revision, 4u);
  EXPECT_EQ(updated.entry->id, changed.id);
  EXPECT_EQ(testing::count_of<ChangeEvent::DependentSheetInvalidated>(events), 1u);
  // The written cell queued its depender, which the same drain then handled.
  EXPECT_THAT(evaluator->sheets(), ElementsAre(s.id, other.id));
  EXPECT_FALSE(service->scheduler().pop_task().has_value());
}

TEST_F(RecomputeTest, ReadFailureStopsTheDrainAndLeavesTheRestQueued) {
  const Sheet a = formula_sheet(1);
  put_sheet(a);
  // The bytes go straight into the store under the key of sheet 2, because put_sheet would write a
  // readable record.
  ASSERT_TRUE(store.put(sheet_key(sid(2)), {0xF1, 0xD0, 0x02}).has_value());  // unreadable
  queue_task(sid(40), sid(2));
  queue_task(sid(41), a.id);
  ::testing::internal::CaptureStderr();
  // The drain returns nothing, so the failure can be seen only in the captured log and in what is
  // left on the queue.
  drain_recompute_queue(*service);
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("ingest apply recompute drain failed; lazy on next read"));
  EXPECT_TRUE(evaluator->sheets().empty());
  // The healthy sheet's task is now at the front, so the failed task did not go back ahead of it.
  auto left = service->scheduler().pop_task();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->sheet_id, a.id);
}

}  // namespace
}  // namespace quorvex::sheet
