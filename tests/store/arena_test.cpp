#include "store/arena.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::store {
namespace {

std::vector<uint8_t> filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

bool holds(const ValueArena::Ref& ref, const std::vector<uint8_t>& expected) {
  auto b = ref.bytes();
  return std::vector<uint8_t>(b.begin(), b.end()) == expected;
}

TEST(ValueArenaTest, ValuesKeepTheirBytesWhileOthersComeAndGo) {
  // Enough values to fill several shared slabs, plus values large enough for slabs of their
  // own; every other one is released, and the rest must be untouched.
  ValueArena arena;
  std::vector<std::vector<uint8_t>> expected;
  std::vector<ValueArena::Ref> refs;
  for (size_t i = 0; i < 120; ++i) {
    size_t size = i % 40 == 7 ? ValueArena::kLargeValue + 1 + i : (i * 7919) % (512 << 10);
    expected.push_back(filled(size, static_cast<uint8_t>(i)));
    refs.push_back(arena.copy(expected.back()));
  }
  for (size_t i = 0; i < refs.size(); i += 2) arena.release(refs[i]);
  for (size_t i = 0; i < 40; ++i) arena.copy(filled(1 << 20, 0xAA));
  for (size_t i = 1; i < refs.size(); i += 2) {
    EXPECT_TRUE(holds(refs[i], expected[i])) << "value " << i;
  }
}

TEST(ValueArenaTest, EmptyValuesTakeNoRoom) {
  ValueArena arena;
  auto ref = arena.copy({});
  EXPECT_EQ(ref.slab, nullptr);
  EXPECT_TRUE(ref.bytes().empty());
  arena.release(ref);
  EXPECT_EQ(arena.slab_count(), 0u);
  EXPECT_EQ(arena.live_bytes(), 0u);
}

TEST(ValueArenaTest, SlabsGoBackOnceAllTheirValuesAreReleased) {
  ValueArena arena;
  // A large value has a slab of its own, returned with it.
  auto large = arena.copy(filled(ValueArena::kLargeValue + 1, 1));
  EXPECT_EQ(arena.slab_count(), 1u);
  arena.release(large);
  EXPECT_EQ(arena.slab_count(), 0u);

  // Fill a first shared slab and start a second; releasing everything in the first returns it,
  // while the slab being filled is kept (and reused from its start).
  const size_t per_slab = ValueArena::kSlabSize / ValueArena::kLargeValue;
  std::vector<ValueArena::Ref> first;
  for (size_t i = 0; i < per_slab; ++i) first.push_back(arena.allocate(ValueArena::kLargeValue));
  auto second = arena.allocate(1000);
  EXPECT_EQ(arena.slab_count(), 2u);
  for (const auto& ref : first) arena.release(ref);
  EXPECT_EQ(arena.slab_count(), 1u);
  EXPECT_EQ(arena.live_bytes(), 1000u);
  arena.release(second);
  EXPECT_EQ(arena.slab_count(), 1u);
  EXPECT_EQ(arena.live_bytes(), 0u);
  auto again = arena.allocate(10);
  EXPECT_EQ(again.data, second.data);
  EXPECT_EQ(arena.slab_count(), 1u);
}

TEST(ValueArenaTest, OverwriteReusesTheRoomAndGivesBackItsTail) {
  ValueArena arena;
  const auto a = arena.copy(filled(1000, 1));
  const auto b = arena.copy(filled(500, 2));
  struct Case {
    size_t size;
    uint64_t live_after;
  };
  // Each overwrite of `a` in turn: the same size, a smaller one, then an empty value.
  ValueArena::Ref ref = a;
  for (const Case& c : {Case{1000, 1500}, Case{600, 1100}, Case{0, 500}}) {
    SCOPED_TRACE(c.size);
    const auto bytes = filled(c.size, static_cast<uint8_t>(c.size));
    ref = arena.overwrite(ref, bytes);
    if (c.size > 0) {
      EXPECT_EQ(ref.data, a.data);
    }
    EXPECT_TRUE(holds(ref, bytes));
    EXPECT_TRUE(holds(b, filled(500, 2)));
    EXPECT_EQ(arena.live_bytes(), c.live_after);
  }
  EXPECT_EQ(ref.slab, nullptr);
  // The slab's other value still lives in it; once it goes, the slab is rewound for reuse.
  arena.release(b);
  EXPECT_EQ(arena.live_bytes(), 0u);
  EXPECT_EQ(arena.allocate(10).data, a.data);
}

TEST(ValueArenaTest, AnOverwrittenValueStillReturnsAFullSlab) {
  // A full slab whose values are overwritten smaller and then released goes back to the system.
  ValueArena arena;
  const size_t per_slab = ValueArena::kSlabSize / ValueArena::kLargeValue;
  std::vector<ValueArena::Ref> first;
  for (size_t i = 0; i < per_slab; ++i) first.push_back(arena.allocate(ValueArena::kLargeValue));
  arena.allocate(1);  // starts a second slab
  ASSERT_EQ(arena.slab_count(), 2u);
  for (auto& ref : first) ref = arena.overwrite(ref, filled(100, 3));
  EXPECT_EQ(arena.slab_count(), 2u);
  for (const auto& ref : first) arena.release(ref);
  EXPECT_EQ(arena.slab_count(), 1u);
  EXPECT_EQ(arena.live_bytes(), 1u);
}

}  // namespace
}  // namespace quorvex::store
