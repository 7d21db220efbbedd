// The sheet service's construction and life: what each constructor builds, the ingest worker
// thread that lives exactly as long as the shared state, and its wake-up channel.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "service_fixture.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/service_state.hpp"
#include "sheet/wake_channel.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;

// Threads of this process whose name is the ingest worker's (as the system keeps it).
int ingest_workers() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("quorvex-ingest")) ++count;
  }
  closedir(dir);
  return count;
}

// Waits up to five seconds for the worker count to reach `n`.
bool workers_become(int n) {
  for (int i = 0; i < 500; ++i) {
    if (ingest_workers() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ServiceLifecycle : public ServiceFixture {};

TEST_F(ServiceLifecycle, ConstructorsChooseTheColumnLog) {
  auto wal = open_column_wal();
  SheetService with_wal = SheetService::with_columnar_wal(store_, clock(), wal);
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

TEST_F(ServiceLifecycle, WorkerLivesAsLongAsTheLastHandle) {
  const int before = ingest_workers();
  ASSERT_GE(before, 0);
  {
    std::optional<SheetService> first = service();
    ASSERT_TRUE(workers_become(before + 1));
    SheetService copy = *first;
    first.reset();
    // A copy keeps the state, and with it the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ingest_workers(), before + 1);
    // A wake-up runs a pass over an empty queue and the worker goes back to sleep.
    copy.wake_ingest_worker();
    copy.wake_ingest_worker();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ingest_workers(), before + 1);
  }
  // Released without any message on the channel: the worker ends.
  EXPECT_TRUE(workers_become(before));

  // Released while a wake-up is still pending: the worker ends too.
  {
    SheetService s = service();
    ASSERT_TRUE(workers_become(before + 1));
    s.state().skip_ingest_pass.set();
    s.wake_ingest_worker();
  }
  EXPECT_TRUE(workers_become(before));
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
