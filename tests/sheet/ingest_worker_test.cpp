// The ingest worker: one loop turn at a time, the real thread, and what a shutdown does with
// the rows it still held.
#include "sheet/ingest_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/log.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/dead_letter.hpp"
#include "sheet/ingest.hpp"
#include "sheet/ingest_fixture.hpp"
#include "sheet/service_keys.hpp"
#include "sheet/worker_probe.hpp"

namespace quorvex::sheet {
namespace {

using testing::entry_of;
using ::testing::HasSubstr;
using testing::header;
using testing::hid;
using types::CellValue;

PendingIngestRow row(const Entry& e, uint64_t seq) { return PendingIngestRow{e, seq, false}; }

const Sheet kSheet = testing::sheet_with(1, {header(1, testing::text_meta())});

// Waits (without a time limit of its own; ctest's bounds the test) until `done` holds.
template <class F>
void wait_until(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class WorkerTurnTest : public ::testing::Test, public testing::IngestFixture {
 protected:
  void SetUp() override { platform::log::set_filter("warn"); }
  std::weak_ptr<ServiceState> weak() { return state; }
};

TEST_F(WorkerTurnTest, WakeUpRunsOnePassOverEveryQueuedSheet) {
  put_sheet(kSheet);
  Sheet second = testing::sheet_with(2, {header(1, testing::text_meta())});
  put_sheet(second);
  queue_rows(kSheet.id, {row(entry_of(kSheet, 1, {}), 1)});
  queue_rows(second.id, {row(entry_of(second, 2, {}), 1)});
  EXPECT_TRUE(service->state().ingest_wake.try_send());
  EXPECT_FALSE(service->state().ingest_wake.try_send());  // room for one: the second is dropped

  EXPECT_TRUE(ingest_worker_turn(*wake, weak()));
  EXPECT_EQ(queued(kSheet.id) + queued(second.id), 0u);
  EXPECT_EQ(testing::count_of<ChangeEvent::EntryCreated>(testing::drain(rx)), 2u);
  EXPECT_FALSE(wake->try_recv());  // both wake-ups were taken by that one turn
}

TEST_F(WorkerTurnTest, MarkedServiceTakesWakeUpsButRunsNoPass) {
  put_sheet(kSheet);
  queue_rows(kSheet.id, {row(entry_of(kSheet, 1, {}), 1)});
  service->state().skip_ingest_pass.set();
  service->wake_ingest_worker();
  EXPECT_TRUE(ingest_worker_turn(*wake, weak()));
  EXPECT_EQ(queued(kSheet.id), 1u);
  EXPECT_FALSE(wake->try_recv());
  // What it still holds at shutdown is reported, not applied.
  ::testing::internal::CaptureStderr();
  service.reset();
  state.reset();
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("ingest rows left unapplied at shutdown"));
  EXPECT_THAT(err, HasSubstr("pending=1"));
}

TEST_F(WorkerTurnTest, TurnEndsWhenTheServiceIsGoneOrTheChannelDisconnected) {
  auto weak_state = weak();
  service->wake_ingest_worker();
  service.reset();
  state.reset();  // destroyed with a wake-up still waiting
  EXPECT_FALSE(ingest_worker_turn(*wake, weak_state));
  EXPECT_FALSE(ingest_worker_turn(*wake, weak_state));  // now disconnected and empty
}

TEST_F(WorkerTurnTest, ShutdownAppliesWhatWasStillQueued) {
  // The sheet is gone by then: the rows end as dead letters in the store that outlives the
  // service.
  Entry a = entry_of(kSheet, 1, {}), b = entry_of(kSheet, 2, {});
  queue_rows(kSheet.id, {row(a, 1), row(b, 2)});
  service.reset();
  state.reset();

  auto stored = store.get(dead_letter_index_key(kSheet.id));
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->has_value());
  auto events = testing::drain(rx);
  EXPECT_EQ(testing::count_of<ChangeEvent::IngestDeadLettered>(events), 2u);
}

TEST(IngestWorker, ThreadThatCannotStartIsAnErrorAndNothingRuns) {
  auto [sender, receiver] = make_wake_channel();
  auto started = IngestWorker::start(std::move(receiver), {}, /*stack_bytes=*/1);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), EINVAL);
  EXPECT_FALSE(sender.try_send());  // the receiving end went with the failed start
}

TEST(IngestWorker, ServiceRunsANamedThreadThatAppliesQueuedRowsAndStopsWithIt) {
  platform::log::set_filter("warn");
  auto probe = std::make_shared<testing::WorkerProbe>();
  {
    testing::IngestFixture f({.synchronous = false});
    ASSERT_TRUE(f.service->state().entry_hook.set(probe));
    f.put_sheet(kSheet);
    Entry a = entry_of(kSheet, 1, {{hid(1), CellValue::text("a")}});
    enqueue_ingest_rows(*f.service, kSheet.id, {row(a, 1)});
    probe->wait_for_entries(1);
    // Applied on a thread of its own, under the worker's name (the first 15 bytes of it).
    EXPECT_NE(probe->tid(), ::gettid());
    EXPECT_EQ(probe->thread_name(), std::string(kIngestWorkerName).substr(0, 15));
    wait_until([&] { return f.queued(kSheet.id) == 0; });
    auto got = f.service->columnar().get_entry(kSheet, a.id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->values, a.values);
    EXPECT_FALSE(probe->ended());
  }
  // Releasing the last handle ended the thread: joined there, or, when the worker's own pass
  // held the state last, ending as that pass returns.
  probe->wait_for_end();
}

TEST(IngestWorker, HandleReleasedOnTheWorkerThreadEndsItCleanly) {
  // The worker's own pass drops the last handle: the thread detaches itself and finishes.
  platform::log::set_filter("warn");
  testing::IngestFixture f({.synchronous = false});
  f.put_sheet(kSheet);
  struct Held {
    std::optional<SheetService> service;
    std::atomic<bool> go = false;
    std::atomic<bool> released = false;
    std::atomic<bool> worker_ended = false;
  };
  // Set by the worker thread itself as it exits (its thread-local objects go last), so the test
  // ends only after the detached thread has finished.
  struct ExitSignal {
    std::shared_ptr<Held> held;
    ~ExitSignal() {
      if (held) held->worker_ended = true;
    }
  };
  auto held = std::make_shared<Held>();
  held->service = std::move(f.service);
  f.service.reset();
  class Releaser final : public EntryHook {
   public:
    explicit Releaser(std::shared_ptr<Held> held) : held_(std::move(held)) {}
    void entry_created(const Sheet&, const Entry&) const override {
      thread_local ExitSignal on_exit;
      on_exit.held = held_;
      wait_until([&] { return held_->go.load(); });  // the test has let go of its handles
      held_->service.reset();
      held_->released = true;
    }

   private:
    std::shared_ptr<Held> held_;
  };
  {
    SheetService service = *held->service;
    ASSERT_TRUE(service.state().entry_hook.set(std::make_shared<Releaser>(held)));
    enqueue_ingest_rows(service, kSheet.id, {row(entry_of(kSheet, 1, {}), 1)});
  }
  held->go = true;
  wait_until([&] { return held->released.load(); });
  wait_until([&] { return held->worker_ended.load(); });
}

}  // namespace
}  // namespace quorvex::sheet
