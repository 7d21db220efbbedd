/*
 * Both ends share one mutex-guarded core whose pending flag is the single message slot, so
 * wake-ups sent before the worker takes one merge into it. Taking the flag clears it and reopens
 * the slot.
 */
#include "sheet/wake_channel.hpp"

#include <condition_variable>
#include <mutex>

namespace quorvex::sheet {

namespace detail {
struct WakeCore {
  std::mutex mu;
  std::condition_variable cv;
  bool pending = false;   // guarded by mu
  bool connected = true;  // sender alive; guarded by mu
  bool receiver = true;   // receiver alive; guarded by mu
};
}  // namespace detail

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
  auto core = std::make_shared<detail::WakeCore>();
  return {WakeSender(core), WakeReceiver(core)};
}

WakeSender& WakeSender::operator=(WakeSender&& other) noexcept {
  if (this != &other) {
    disconnect();
    core_ = std::move(other.core_);
  }
  return *this;
}

WakeSender::~WakeSender() { disconnect(); }

// Does nothing for a moved-from sender, whose core is null. The flag changes under the mutex so
// that a receiver cannot miss it between testing its condition and going to sleep.
void WakeSender::disconnect() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mu);
    core_->connected = false;
  }
  core_->cv.notify_all();
  core_.reset();
}

bool WakeSender::try_send() const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mu);
    if (core_->pending || !core_->receiver) return false;
    core_->pending = true;
  }
  core_->cv.notify_one();
  return true;
}

WakeReceiver::~WakeReceiver() {
  if (!core_) return;
  std::lock_guard lock(core_->mu);
  core_->receiver = false;
}

bool WakeReceiver::recv() const {
  std::unique_lock lock(core_->mu);
  core_->cv.wait(lock, [&] { return core_->pending || !core_->connected; });
  // Testing pending rather than connected delivers a wake-up posted just before the sender went;
  // the call after that returns false.
  if (!core_->pending) return false;
  core_->pending = false;
  return true;
}

bool WakeReceiver::try_recv() const {
  std::lock_guard lock(core_->mu);
  if (!core_->pending) return false;
  core_->pending = false;
  return true;
}

}  // namespace quorvex::sheet
