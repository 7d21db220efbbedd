// The broadcast channel behind `EventBus`: one lock orders every publish, so all receivers see the
// same sequence. Each kept event counts the receivers that have yet to read it and is released as
// soon as the last one has, or when the ring overwrites it.
#include "sheet/change.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex::sheet {
namespace detail {

class EventChannel {
 public:
  explicit EventChannel(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  void send(ChangeEvent&& event) {
    std::optional<ChangeEvent> overwritten;  // released after the lock, not under it
    {
      std::lock_guard lock(mu_);
      if (receivers_ == 0) return;
      if (ring_.size() < capacity_) {
        // Until the ring is full every published sequence number equals the ring's size.
        ring_.push_back(Slot{std::move(event), receivers_});
      } else {
        Slot& slot = ring_[tail_ % capacity_];
        overwritten = std::exchange(slot.value, std::move(event));
        slot.remaining = receivers_;
      }
      ++tail_;
    }
    cv_.notify_all();
  }

  // Registers a receiver; returns the sequence number of its first event.
  uint64_t subscribe() {
    std::lock_guard lock(mu_);
    ++receivers_;
    return tail_;
  }

  // Unregisters a receiver that would read `next` next, releasing its claim on the events it
  // has not read.
  void unsubscribe(uint64_t next) {
    std::vector<ChangeEvent> released;
    std::lock_guard lock(mu_);
    --receivers_;
    for (uint64_t seq = std::max(next, oldest_kept()); seq < tail_; ++seq) {
      if (auto event = take_claim(seq, /*want_copy=*/false)) released.push_back(std::move(*event));
    }
  }

  std::expected<ChangeEvent, RecvError> receive(uint64_t& next, bool wait) {
    std::unique_lock lock(mu_);
    while (next == tail_) {
      if (closed_) return std::unexpected(RecvError{RecvError::Kind::kClosed});
      if (!wait) return std::unexpected(RecvError{RecvError::Kind::kEmpty});
      cv_.wait(lock);
    }
    if (next < oldest_kept()) {
      const uint64_t skipped = oldest_kept() - next;
      next = oldest_kept();
      return std::unexpected(RecvError{RecvError::Kind::kLagged, skipped});
    }
    auto event = take_claim(next, /*want_copy=*/true);
    ++next;
    return std::move(*event);
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Slot {
    std::optional<ChangeEvent> value;
    std::size_t remaining;  // subscribed receivers that have not read it yet
  };

  uint64_t oldest_kept() const { return tail_ > capacity_ ? tail_ - capacity_ : 0; }

  // Drops one receiver's claim on event `seq` (which the ring still holds). The last claim moves
  // the event out of the ring; an earlier one gets a copy only when `want_copy`.
  std::optional<ChangeEvent> take_claim(uint64_t seq, bool want_copy) {
    Slot& slot = ring_[seq % capacity_];
    if (--slot.remaining == 0) return std::exchange(slot.value, std::nullopt);
    if (want_copy) return slot.value;
    return std::nullopt;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  const std::size_t capacity_;
  std::vector<Slot> ring_;     // grows to capacity_, then wraps; guarded by mu_
  uint64_t tail_ = 0;          // sequence number of the next kept event; guarded by mu_
  std::size_t receivers_ = 0;  // guarded by mu_
  bool closed_ = false;        // guarded by mu_
};

// Shared by every copy of one bus; the channel closes when the last copy goes.
class EventSender {
 public:
  explicit EventSender(std::size_t capacity) : channel(std::make_shared<EventChannel>(capacity)) {}
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  ~EventSender() { channel->close(); }

  const std::shared_ptr<EventChannel> channel;
};

}  // namespace detail

EventBus EventBus::with_capacity(std::size_t capacity) {
  return EventBus(std::make_shared<detail::EventSender>(capacity));
}

void EventBus::publish(ChangeEvent event) const {
  if (sender_) sender_->channel->send(std::move(event));
}

EventReceiver EventBus::subscribe() const {
  // A moved-from bus hands out a receiver of a channel nobody publishes on.
  auto channel = sender_ ? sender_->channel : std::make_shared<detail::EventChannel>(1);
  if (!sender_) channel->close();
  const uint64_t first = channel->subscribe();
  return EventReceiver(std::move(channel), first);
}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), next_(other.next_) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
    next_ = other.next_;
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

void EventReceiver::release() {
  if (channel_) channel_->unsubscribe(next_);
  channel_.reset();
}

std::expected<ChangeEvent, RecvError> EventReceiver::try_recv() {
  if (!channel_) return std::unexpected(RecvError{RecvError::Kind::kClosed});
  return channel_->receive(next_, /*wait=*/false);
}

std::expected<ChangeEvent, RecvError> EventReceiver::recv() {
  if (!channel_) return std::unexpected(RecvError{RecvError::Kind::kClosed});
  return channel_->receive(next_, /*wait=*/true);
}

}  // namespace quorvex::sheet
