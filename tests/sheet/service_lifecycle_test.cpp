// The sheet service's construction and life: what each constructor builds, the ingest worker
// thread that lives exactly as long as the shared state, and its wake-up channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "service_fixture.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/ingest.hpp"
#include "sheet/service_keys.hpp"
#include "sheet/service_state.hpp"
#include "sheet/wake_channel.hpp"
#include "sheet/worker_probe.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;

const types::SheetId kSheet(types::Ulid(40));
const types::WorkspaceId kWs(types::Ulid(42));

class ServiceLifecycle : public ServiceFixture {};

TEST_F(ServiceLifecycle, ConstructorsChooseTheColumnLog) {
  auto wal = open_column_wal();
  SheetService with_wal = SheetService::with_columnar_wal(store_, clock(), wal).value();
  EXPECT_EQ(with_wal.columnar().wal(), wal);
  SheetService without = service();
  EXPECT_EQ(without.columnar().wal(), nullptr);

  // Both start from the same empty state.
  for (const SheetService* s : {&with_wal, &without}) {
    ServiceState& st = s->state();
    EXPECT_TRUE(st.ingest_queue.with([](auto& q) { return q.empty(); }));
    EXPECT_TRUE(st.column_write_versions.with([](auto& m) { return m.empty(); }));
    EXPECT_EQ(st.derived_generation.load(), 0u);
    EXPECT_EQ(st.derived_dependents.with([](auto& c) { return c.stamp; }), 0u);
    EXPECT_EQ(st.row_evaluator.get(), nullptr);
    EXPECT_EQ(st.entry_hook.get(), nullptr);
    EXPECT_FALSE(st.evaluate_on_intake.load());
    EXPECT_FALSE(st.skip_inline_drain.is_set());
    EXPECT_FALSE(st.skip_ingest_pass.is_set());
    EXPECT_FALSE(s->scheduler().pop_task());
  }
}

// The worker is seen from inside, through the entries it applies: the thread that applied them,
// and that thread's own signal as it ends.
TEST_F(ServiceLifecycle, WorkerLivesAsLongAsTheLastHandle) {
  const Sheet sheet = sample_sheet(kSheet, kWs);
  const auto ingest = [&](const SheetService& s, uint64_t n) {
    enqueue_ingest_rows(s, kSheet, {PendingIngestRow{sample_entry(sheet, n), n, false}});
  };
  {
    auto probe = std::make_shared<WorkerProbe>();
    std::optional<SheetService> first = service();
    ASSERT_TRUE(first->state().entry_hook.set(probe));
    ASSERT_TRUE(first->persist_sheet(sheet_key(kSheet), sheet).has_value());
    ingest(*first, 1);
    probe->wait_for_entries(1);
    const pid_t worker = probe->tid();
    EXPECT_NE(worker, ::gettid());
    SheetService copy = *first;
    first.reset();
    // A copy keeps the state, and with it the worker: wake-ups over an empty queue leave it
    // waiting for the next, and the same thread applies a later row.
    copy.wake_ingest_worker();
    copy.wake_ingest_worker();
    ingest(copy, 2);
    probe->wait_for_entries(2);
    EXPECT_EQ(probe->tid(), worker);
    EXPECT_FALSE(probe->ended());
    // Released without any message on the channel: the worker ends.
    { SheetService last = std::move(copy); }
    probe->wait_for_end();
  }
  {
    // Released while a wake-up is still pending: the worker ends too.
    auto probe = std::make_shared<WorkerProbe>();
    SheetService s = service();
    ASSERT_TRUE(s.state().entry_hook.set(probe));
    ingest(s, 3);
    probe->wait_for_entries(1);
    s.state().skip_ingest_pass.set();
    s.wake_ingest_worker();
    { SheetService last = std::move(s); }
    probe->wait_for_end();
  }
}

TEST(WakeChannel, HoldsOneWakeUpAndReportsADisconnect) {
  auto [sender, receiver] = make_wake_channel();
  EXPECT_FALSE(receiver.try_recv());
  EXPECT_TRUE(sender.try_send());
  EXPECT_FALSE(sender.try_send());  // full: the pending one stands for both
  EXPECT_TRUE(receiver.recv());
  EXPECT_FALSE(receiver.try_recv());

  // A pending wake-up is still delivered after the sender is gone; then the channel reports
  // that it is disconnected.
  EXPECT_TRUE(sender.try_send());
  { WakeSender gone = std::move(sender); }
  EXPECT_TRUE(receiver.recv());
  EXPECT_FALSE(receiver.recv());

  // A blocked receiver is woken by the sender's end.
  auto [s2, r2] = make_wake_channel();
  std::optional<bool> got;
  std::thread waiter([&, &r = r2] { got = r.recv(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { WakeSender gone = std::move(s2); }
  waiter.join();
  EXPECT_EQ(got, false);

  // Without a receiver nothing can be posted.
  auto [s3, r3] = make_wake_channel();
  { WakeReceiver gone = std::move(r3); }
  EXPECT_FALSE(s3.try_send());
}

}  // namespace
}  // namespace quorvex::sheet
