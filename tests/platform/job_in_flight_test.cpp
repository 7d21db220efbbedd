#include "platform/job_in_flight.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace quorvex::platform {
namespace {

using Jobs = JobInFlight<std::string>;

// A job runs while its owner goes on, and the next starts only once it has been waited for.
TEST(JobInFlightTest, OneJobRunsAtATimeInOrder) {
  Jobs jobs;
  std::vector<int> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(jobs.start([&]() -> Jobs::Outcome {
    released.wait();
    order.push_back(1);
    return {};
  }));
  EXPECT_TRUE(jobs.running());
  order.push_back(0);  // the owner goes on while the job waits
  release.set_value();
  ASSERT_TRUE(jobs.start([&]() -> Jobs::Outcome {
    order.push_back(2);
    return {};
  }));
  ASSERT_TRUE(jobs.settle());
  EXPECT_FALSE(jobs.running());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// The first failure sticks: every later settle and start returns it, and no later job runs.
TEST(JobInFlightTest, TheFirstFailureIsKeptForEveryLaterCall) {
  Jobs jobs;
  int ran = 0;
  ASSERT_TRUE(jobs.start([]() -> Jobs::Outcome { return std::unexpected("disk full"); }));
  EXPECT_FALSE(jobs.failure());  // not known before the job is waited for
  for (int i = 0; i < 3; ++i) {
    auto settled = jobs.settle();
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), "disk full");
  }
  auto next = jobs.start([&]() -> Jobs::Outcome {
    ++ran;
    return std::unexpected("second");
  });
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "disk full");
  EXPECT_EQ(ran, 0);
  ASSERT_TRUE(jobs.failure());
  EXPECT_EQ(*jobs.failure(), "disk full");
}

}  // namespace
}  // namespace quorvex::platform
