// The flat open-addressing table under the hashes that break such tables: many keys on one
// home, probe runs that wrap past the last slot, removal inside and across those runs, growth in
// the middle of it all, and a slot maker that throws.
#include "platform/flat_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>

namespace quorvex::platform {
namespace {

struct Slot {
  uint64_t key_plus_one;  // 0: free
  uint64_t value;
  bool free() const { return key_plus_one == 0; }
};

// A hash that piles keys up: a quarter on the first slot, a quarter on the last two (so their
// runs wrap round to the front), a quarter in the middle, the rest spread out.
uint64_t crowded_hash(uint64_t key) {
  switch (key % 4) {
    case 0:
      return key % 3;
    case 1:
      return UINT64_MAX - key % 3;
    case 2:
      return (uint64_t{1} << 63) + key % 2;
    default:
      return key * 0x9E3779B97F4A7C15ULL;
  }
}
uint64_t hash_of(const Slot& s) { return crowded_hash(s.key_plus_one - 1); }

struct Table {
  FlatTable<Slot> slots;

  const Slot* find(uint64_t key) const {
    return slots.find(crowded_hash(key), [&](const Slot& s) { return s.key_plus_one == key + 1; });
  }
  // Adds `key` with `value`, or sets its value; true when added.
  bool put(uint64_t key, uint64_t value) {
    auto [slot, added] = slots.find_or_insert(
        crowded_hash(key), [&](const Slot& s) { return s.key_plus_one == key + 1; },
        [&] {
          return Slot{key + 1, value};
        },
        hash_of);
    slot->value = value;
    return added;
  }
  bool erase(uint64_t key) {
    Slot* s =
        slots.find(crowded_hash(key), [&](const Slot& s) { return s.key_plus_one == key + 1; });
    if (s == nullptr) return false;
    slots.erase(s, hash_of);
    return true;
  }
};

// Every key of the model is found with its value, every other key of the range is not.
void expect_same(const Table& t, const std::map<uint64_t, uint64_t>& model, uint64_t keys) {
  ASSERT_EQ(t.slots.size(), model.size());
  for (uint64_t k = 0; k < keys; ++k) {
    const Slot* s = t.find(k);
    auto it = model.find(k);
    ASSERT_EQ(s != nullptr, it != model.end()) << k;
    if (s != nullptr) {
      ASSERT_EQ(s->value, it->second) << k;
    }
  }
}

TEST(FlatTableTest, AgreesWithAMapUnderCrowdedHashesThroughGrowthAndRemoval) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    constexpr uint64_t kKeys = 600;
    Table t;
    std::map<uint64_t, uint64_t> model;
    std::mt19937_64 rng(seed);
    for (int step = 0; step < 20000; ++step) {
      // Insert-heavy, then remove-heavy, then balanced: the table grows, empties and refills.
      const unsigned put_percent = step < 6000 ? 80 : step < 12000 ? 20 : 50;
      const uint64_t k = rng() % kKeys;
      if (rng() % 100 < put_percent) {
        const uint64_t v = rng();
        ASSERT_EQ(t.put(k, v), !model.contains(k)) << step;
        model[k] = v;
      } else {
        ASSERT_EQ(t.erase(k), model.erase(k) == 1) << step;
      }
      ASSERT_LE(t.slots.size() * 4, t.slots.capacity() * 3) << step;
      if (step % 500 == 0) expect_same(t, model, kKeys);
    }
    expect_same(t, model, kKeys);
    for (uint64_t k = 0; k < kKeys; ++k) t.erase(k);
    EXPECT_EQ(t.slots.size(), 0u);
    EXPECT_EQ(t.find(0), nullptr);
  }
}

// Removing each key in turn out of a run that wraps round the end: whatever the order, the keys
// left behind it stay reachable.
TEST(FlatTableTest, RemovalFromARunThatWrapsKeepsTheRestReachable) {
  constexpr uint64_t kKeys = 10;  // within the first 16 slots, at most 3/4 full
  for (uint64_t first = 0; first < kKeys; ++first) {
    SCOPED_TRACE(first);
    Table t;
    std::map<uint64_t, uint64_t> model;
    // Keys 1, 5, 9 start on the last slots; 0, 4, 8 on the first, behind the wrapped run.
    for (uint64_t k = 0; k < kKeys; ++k) {
      t.put(k, k * 10);
      model[k] = k * 10;
    }
    ASSERT_EQ(t.slots.capacity(), 16u);
    for (uint64_t i = 0; i < kKeys; ++i) {
      const uint64_t k = (first + i * 3) % kKeys;  // 3 is prime to 10: every key once
      ASSERT_TRUE(t.erase(k));
      model.erase(k);
      expect_same(t, model, kKeys);
    }
  }
}

TEST(FlatTableTest, AThrowingSlotMakerAddsNothing) {
  Table t;
  for (uint64_t k = 0; k < 12; ++k) t.put(k, k);  // the next key makes the table grow
  const size_t capacity = t.slots.capacity();
  EXPECT_THROW(t.slots.find_or_insert(
                   crowded_hash(12), [](const Slot&) { return false; },
                   []() -> Slot { throw std::runtime_error("no"); }, hash_of),
               std::runtime_error);
  EXPECT_GE(t.slots.capacity(), capacity);
  std::map<uint64_t, uint64_t> model;
  for (uint64_t k = 0; k < 12; ++k) model[k] = k;
  expect_same(t, model, 20);
  EXPECT_TRUE(t.put(12, 12));
  EXPECT_EQ(t.find(12)->value, 12u);
}

TEST(FlatTableTest, ReservedRoomTakesThatManyKeysWithoutMovingThem) {
  Table t;
  t.slots.reserve(1000, hash_of);
  const size_t capacity = t.slots.capacity();
  ASSERT_GE(capacity * 3, 1000u * 4);
  t.put(0, 0);
  const Slot* first = t.find(0);
  for (uint64_t k = 1; k < 1000; ++k) t.put(k, k);
  EXPECT_EQ(t.slots.capacity(), capacity);
  EXPECT_EQ(t.find(0), first);

  // Moved away, the table is empty and usable again; cleared, likewise.
  Table moved{std::move(t.slots)};
  EXPECT_EQ(moved.slots.size(), 1000u);
  EXPECT_EQ(t.slots.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(t.find(5), nullptr);
  EXPECT_TRUE(t.put(5, 50));
  moved.slots.clear();
  EXPECT_EQ(moved.find(5), nullptr);
  EXPECT_TRUE(moved.put(5, 51));
  EXPECT_EQ(moved.find(5)->value, 51u);
}

}  // namespace
}  // namespace quorvex::platform
