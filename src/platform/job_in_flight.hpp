// One background job at a time, for a bulk command that overlaps the disk with the CPU: the
// caller prepares the next step while the job before it runs, and nothing of the next step shows
// or is written before that job has been waited for. The first failure is kept: once a job has
// failed, every later call returns that failure and starts nothing.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <utility>

namespace quorvex::platform {

// `E` is the error type of the jobs. Not copyable; one owner drives it from one thread. The
// destructor waits for a job still running (its outcome is then dropped).
template <class E>
class JobInFlight {
 public:
  using Outcome = std::expected<void, E>;
  using Job = std::function<Outcome()>;

  JobInFlight() = default;
  JobInFlight(const JobInFlight&) = delete;
  JobInFlight& operator=(const JobInFlight&) = delete;
  ~JobInFlight() {
    if (running_) running_->wait();
  }

  // Waits for the job before (see `settle`), then runs `job` on a thread of its own. When a job
  // has failed, now or earlier, returns that failure and `job` never runs.
  Outcome start(Job job) {
    if (auto before = settle(); !before) return before;
    running_ = std::async(std::launch::async, std::move(job));
    return {};
  }

  // Waits for the job still running, if any. Returns the first failure of any job so far, every
  // time it is asked; success when none has failed.
  Outcome settle() {
    if (running_) {
      std::future<Outcome> job = std::move(*running_);
      running_.reset();
      Outcome outcome = job.get();
      if (!outcome && !failure_) failure_ = std::move(outcome).error();
    }
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  // The first failure of a job that has been waited for, without waiting for one still running.
  const std::optional<E>& failure() const { return failure_; }

  // Whether a job was started and has not been waited for yet.
  bool running() const { return running_.has_value(); }

 private:
  std::optional<std::future<Outcome>> running_;
  std::optional<E> failure_;
};

}  // namespace quorvex::platform
