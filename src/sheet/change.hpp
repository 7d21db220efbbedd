// The sheet service's change events (`ChangeEvent`) and the bus they are published on
// (`EventBus`): a bounded broadcast channel. Publishing never waits; every receiver subscribed at
// that moment gets the event, all receivers see events in one publish order, and an event that
// nobody is subscribed to is dropped at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "sheet/domain/entry.hpp"
#include "sheet/domain/header.hpp"
#include "types/date_time.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

// One change record. The entry kinds hold the entry through a shared pointer to const, so every
// receiver gets a reference to the same immutable entry, never a copy of its values.
struct ChangeEvent {
  // A column as it now stands after its type was widened.
  struct HeaderUpdated {
    types::WorkspaceId workspace_id;
    types::SheetId sheet_id;
    Header header;
  };
  // A new entry, values included.
  struct EntryCreated {
    std::shared_ptr<const Entry> entry;
  };
  // An entry after an update; `before_revision` is its revision before it.
  struct EntryUpdated {
    uint64_t before_revision = 0;
    std::shared_ptr<const Entry> entry;
  };
  // An ingest row that was set aside, with the time of its dead-letter record.
  struct IngestDeadLettered {
    types::WorkspaceId workspace_id;
    types::SheetId sheet_id;
    types::EntryId entry_id;
    std::string reason;
    types::DateTime at;
  };
  // `sheet_id` holds formulas that read cells just written in a sheet of `workspace_id`.
  struct DependentSheetInvalidated {
    types::WorkspaceId workspace_id;
    types::SheetId sheet_id;
  };
  using Variant = std::variant<HeaderUpdated, EntryCreated, EntryUpdated, IngestDeadLettered,
                               DependentSheetInvalidated>;

  Variant value;

  ChangeEvent(HeaderUpdated event) : value(std::move(event)) {}
  ChangeEvent(EntryCreated event) : value(std::move(event)) {}
  ChangeEvent(EntryUpdated event) : value(std::move(event)) {}
  ChangeEvent(IngestDeadLettered event) : value(std::move(event)) {}
  ChangeEvent(DependentSheetInvalidated event) : value(std::move(event)) {}
};

// Why `EventReceiver` gave no event.
struct RecvError {
  enum class Kind : uint8_t {
    kEmpty,   // nothing unread yet (non-blocking receive only)
    kLagged,  // the receiver fell behind; `skipped` events were overwritten and are lost
    kClosed,  // every copy of the bus is gone and everything published has been read
  };
  Kind kind;
  uint64_t skipped = 0;
  bool operator==(const RecvError&) const = default;
};

namespace detail {
class EventChannel;
class EventSender;
}  // namespace detail

class EventReceiver;

// The sending side of a broadcast channel of `ChangeEvent`. Copies share one channel; the
// channel closes for its receivers when the last copy is gone. Safe to publish on from any
// number of threads. A moved-from bus drops what it is given.
class EventBus {
 public:
  // A bus whose ring holds `capacity` unread events (a capacity of 0 counts as 1), with no
  // subscriber. Ring places are allocated only as events are kept, so a bus nobody listens to
  // holds no memory for them.
  static EventBus with_capacity(std::size_t capacity);

  // Hands `event` to every receiver subscribed now and wakes those that wait. With no receiver
  // the event is dropped; nothing is reported. Never waits for a receiver: once the ring is
  // full each new event takes the place of the oldest.
  void publish(ChangeEvent event) const;

  // A receiver that gets every event published from now on. The service itself never
  // subscribes; this is for observers and tests.
  EventReceiver subscribe() const;

 private:
  explicit EventBus(std::shared_ptr<detail::EventSender> sender) : sender_(std::move(sender)) {}
  std::shared_ptr<detail::EventSender> sender_;
};

// One subscription to an `EventBus`; events come in publish order. Its unread events are kept
// only until it reads them or the ring overwrites them. Move-only; use from one thread at a time.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&& other) noexcept;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // The next unread event without waiting: kEmpty when none is there yet, kLagged once after
  // falling behind (the next call continues with the oldest event still kept), kClosed when
  // the bus is gone and nothing is left.
  std::expected<ChangeEvent, RecvError> try_recv();

  // As `try_recv`, but waits while nothing is unread and the bus still exists.
  std::expected<ChangeEvent, RecvError> recv();

 private:
  friend class EventBus;
  EventReceiver(std::shared_ptr<detail::EventChannel> channel, uint64_t next)
      : channel_(std::move(channel)), next_(next) {}
  void release();

  std::shared_ptr<detail::EventChannel> channel_;
  uint64_t next_;  // sequence number of the next event to read
};

}  // namespace quorvex::sheet
