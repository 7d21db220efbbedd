/*
 * Exercises an event bus that hands each published event to the receivers subscribed at that
 * moment, through a ring of fixed capacity. Most tests publish numbered events and read the
 * numbers back, which shows order, loss and where a receiver starts. Others watch the use count of
 * a shared entry to see when the bus lets go of it. The last two cover shutdown, which comes when
 * no copy of the bus is left, first on one thread and then with blocking readers.
 */
#include "sheet/change.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvex::sheet {
namespace {

using types::Ulid;

// The caller gets the only reference, so a use count of 1 later means that the bus holds none.
std::shared_ptr<const Entry> make_entry(unsigned n) {
  auto entry = std::make_shared<Entry>();
  entry->id = types::EntryId(Ulid(n));
  entry->sheet_id = types::SheetId(Ulid(1));
  entry->revision = n;
  return entry;
}

// The number travels in the sheet id, where sheet_number finds it. Tests count from 1 because 0
// stands for failure.
ChangeEvent invalidated(unsigned n) {
  return ChangeEvent::DependentSheetInvalidated{types::WorkspaceId(Ulid(1)),
                                                types::SheetId(Ulid(n))};
}

// The sheet id of a DependentSheetInvalidated event, as a number; 0 for any other kind.
uint64_t sheet_number(const ChangeEvent& event) {
  const auto* e = std::get_if<ChangeEvent::DependentSheetInvalidated>(&event.value);
  return e ? e->sheet_id.ulid().low() : 0;
}

// Does not block. An empty, lagged or closed result records a failure and yields 0.
uint64_t next_number(EventReceiver& rx) {
  auto event = rx.try_recv();
  EXPECT_TRUE(event.has_value());
  return event ? sheet_number(*event) : 0;
}

constexpr RecvError kEmpty{RecvError::Kind::kEmpty};

TEST(EventBusTest, PublishWithoutReceiverKeepsNothing) {
  EventBus bus = EventBus::with_capacity(4096);
  auto entry = make_entry(1);
  for (int i = 0; i < 10'000; ++i) bus.publish(ChangeEvent::EntryCreated{entry});
  // Nothing, not even a reference to the entry, stayed behind.
  EXPECT_EQ(entry.use_count(), 1);
  // A receiver subscribed afterwards sees none of it.
  EventReceiver rx = bus.subscribe();
  EXPECT_EQ(rx.try_recv().error(), kEmpty);
}

TEST(EventBusTest, ReceiversShareOneEntryAndSeePublishOrder) {
  EventBus bus = EventBus::with_capacity(4096);
  EventReceiver first = bus.subscribe();
  EventReceiver second = bus.subscribe();
  auto entry = make_entry(7);
  bus.publish(ChangeEvent::EntryCreated{entry});
  bus.publish(ChangeEvent::EntryUpdated{6, entry});
  bus.publish(invalidated(42));

  for (EventReceiver* rx : {&first, &second}) {
    auto created = rx->try_recv();
    ASSERT_TRUE(created.has_value());
    const auto* c = std::get_if<ChangeEvent::EntryCreated>(&created->value);
    ASSERT_NE(c, nullptr);
    // Compares addresses: receivers must get the published entry itself, not an equal copy.
    EXPECT_EQ(c->entry.get(), entry.get());
    auto updated = rx->try_recv();
    ASSERT_TRUE(updated.has_value());
    const auto* u = std::get_if<ChangeEvent::EntryUpdated>(&updated->value);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->before_revision, 6u);
    EXPECT_EQ(u->entry.get(), entry.get());
    EXPECT_EQ(next_number(*rx), 42u);
    EXPECT_EQ(rx->try_recv().error(), kEmpty);
  }
  // Once both have read them, the bus lets go of the entry.
  EXPECT_EQ(entry.use_count(), 1);
}

TEST(EventBusTest, ReceiverSeesOnlyEventsPublishedAfterItSubscribed) {
  EventBus bus = EventBus::with_capacity(8);
  EventReceiver early = bus.subscribe();
  bus.publish(invalidated(1));
  EventReceiver late = bus.subscribe();
  bus.publish(invalidated(2));
  EXPECT_EQ(next_number(early), 1u);
  EXPECT_EQ(next_number(early), 2u);
  EXPECT_EQ(next_number(late), 2u);
  EXPECT_EQ(late.try_recv().error(), kEmpty);
}

// With room for 4 of the 6 events, the ring ends up holding 3 to 6. The slow receiver is first
// told that it missed 2, a report that uses up no event, and then resumes at 3. The fast one reads
// after each publish and never lags.
TEST(EventBusTest, FullRingOverwritesOldestAndReportsTheLag) {
  EventBus bus = EventBus::with_capacity(4);
  EventReceiver slow = bus.subscribe();
  EventReceiver fast = bus.subscribe();
  for (unsigned n = 1; n <= 6; ++n) {
    bus.publish(invalidated(n));
    EXPECT_EQ(next_number(fast), n);
  }
  EXPECT_EQ(slow.try_recv().error(), (RecvError{RecvError::Kind::kLagged, 2}));
  for (unsigned n = 3; n <= 6; ++n) EXPECT_EQ(next_number(slow), n);
  EXPECT_EQ(slow.try_recv().error(), kEmpty);
}

TEST(EventBusTest, DroppedReceiverReleasesWhatItDidNotRead) {
  EventBus bus = EventBus::with_capacity(16);
  auto entry = make_entry(3);
  EventReceiver reader = bus.subscribe();
  {
    EventReceiver dropped = bus.subscribe();
    bus.publish(ChangeEvent::EntryCreated{entry});
    ASSERT_TRUE(reader.try_recv().has_value());
    // One reference is the test's own, the other the bus's; the event that `reader` took is
    // already destroyed.
    EXPECT_EQ(entry.use_count(), 2);  // still waiting for `dropped`
  }
  EXPECT_EQ(entry.use_count(), 1);
  // With one receiver left, events still flow to it alone.
  bus.publish(invalidated(9));
  EXPECT_EQ(next_number(reader), 9u);
}

TEST(EventBusTest, ZeroCapacityActsAsOne) {
  EventBus bus = EventBus::with_capacity(0);
  EventReceiver rx = bus.subscribe();
  bus.publish(invalidated(1));
  bus.publish(invalidated(2));
  EXPECT_EQ(rx.try_recv().error(), (RecvError{RecvError::Kind::kLagged, 1}));
  EXPECT_EQ(next_number(rx), 2u);
}

TEST(EventBusTest, ClosesForReceiversWhenTheLastCopyOfTheBusIsGone) {
  // Declared outside the block so that the receiver outlives the bus.
  std::optional<EventReceiver> rx;
  {
    EventBus bus = EventBus::with_capacity(4);
    rx.emplace(bus.subscribe());
    EventBus copy = bus;
    copy.publish(invalidated(5));
    {
      // Destroying `moved` must not close the channel, since `bus` still shares it.
      EventBus moved = std::move(copy);
      moved.publish(invalidated(6));
    }
    copy.publish(invalidated(99));  // moved-from: dropped
    bus.publish(invalidated(7));
  }
  // Unread events are still delivered, then the bus reports it is gone; a blocking receive
  // returns instead of waiting.
  for (unsigned n : {5u, 6u, 7u}) EXPECT_EQ(next_number(*rx), n);
  EXPECT_EQ(rx->try_recv().error().kind, RecvError::Kind::kClosed);
  EXPECT_EQ(rx->recv().error().kind, RecvError::Kind::kClosed);
}

// Several threads publish while blocking receivers read; each receiver sees every publisher's
// events in that publisher's order, and both receivers see the same overall order.
TEST(EventBusTest, ConcurrentPublishersAndBlockingReceivers) {
  constexpr unsigned kPublishers = 4, kEach = 500;
  // Sized before the threads start, so the references they hold to its elements stay valid.
  std::vector<std::vector<uint64_t>> seen(2);
  std::vector<std::thread> readers;
  {
    // Room for all 2000 events, so no reader can lag, however slow; a lag would end its loop with
    // a failure.
    EventBus bus = EventBus::with_capacity(kPublishers * kEach);
    for (auto& out : seen) {
      // The capture subscribes on this thread, before the publishers start, so neither reader
      // misses an event.
      readers.emplace_back([rx = bus.subscribe(), &out]() mutable {
        while (true) {
          auto event = rx.recv();
          if (!event) {
            EXPECT_EQ(event.error().kind, RecvError::Kind::kClosed);
            return;
          }
          out.push_back(sheet_number(*event));
        }
      });
    }
    std::vector<std::thread> publishers;
    for (unsigned p = 0; p < kPublishers; ++p) {
      publishers.emplace_back([bus, p] {
        // Packs publisher and sequence into one number: 200'003 is event 3 of publisher 2. This
        // works while kEach stays below 100'000.
        for (unsigned i = 1; i <= kEach; ++i) bus.publish(invalidated(p * 100'000 + i));
      });
    }
    for (auto& t : publishers) t.join();
  }
  // Joined only after the block has destroyed the last bus. Inside it, recv() would keep waiting
  // and the join would never return.
  for (auto& t : readers) t.join();

  ASSERT_EQ(seen[0].size(), kPublishers * kEach);
  // As both sequences are equal, checking the order in the first one below covers both.
  EXPECT_EQ(seen[0], seen[1]);
  std::vector<uint64_t> last(kPublishers, 0);
  for (uint64_t n : seen[0]) {
    const uint64_t p = n / 100'000, i = n % 100'000;
    ASSERT_LT(p, kPublishers);
    EXPECT_EQ(i, last[p] + 1);
    last[p] = i;
  }
}

}  // namespace
}  // namespace quorvex::sheet
