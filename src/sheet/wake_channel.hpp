// The ingest worker's wake-up channel: a bounded channel with room for one message that carries
// no data. The service keeps the one sending end; the worker holds the one receiving end and
// learns from it that the service is gone (the sending end was destroyed with nothing pending).
#pragma once

#include <memory>
#include <utility>

namespace quorvex::sheet {

namespace detail {
struct WakeCore;
}

class WakeSender;
class WakeReceiver;

// A new channel, empty, with one sending and one receiving end.
std::pair<WakeSender, WakeReceiver> make_wake_channel();

// Move-only; destroying it (or moving from it) disconnects the channel for the receiver once the
// pending message, if any, has been taken.
class WakeSender {
 public:
  WakeSender(WakeSender&&) noexcept = default;
  WakeSender& operator=(WakeSender&& other) noexcept;
  WakeSender(const WakeSender&) = delete;
  WakeSender& operator=(const WakeSender&) = delete;
  ~WakeSender();

  // Posts a wake-up without waiting: false when one is already pending (the channel is full) or
  // the receiver is gone.
  bool try_send() const;

 private:
  friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
  explicit WakeSender(std::shared_ptr<detail::WakeCore> core) : core_(std::move(core)) {}
  void disconnect();
  std::shared_ptr<detail::WakeCore> core_;
};

// Move-only; use from one thread.
class WakeReceiver {
 public:
  WakeReceiver(WakeReceiver&&) noexcept = default;
  WakeReceiver& operator=(WakeReceiver&&) = delete;
  WakeReceiver(const WakeReceiver&) = delete;
  WakeReceiver& operator=(const WakeReceiver&) = delete;
  ~WakeReceiver();

  // Waits for a wake-up and takes it: true for a wake-up, false once the sender is gone and
  // nothing is pending.
  bool recv() const;
  // Takes a pending wake-up without waiting: false when none is pending.
  bool try_recv() const;

 private:
  friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
  explicit WakeReceiver(std::shared_ptr<detail::WakeCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::WakeCore> core_;
};

}  // namespace quorvex::sheet
