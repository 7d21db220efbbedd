#include "store/key_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/store_fixture.hpp"

namespace quorvex::store {
namespace {

namespace fx = testing::store_fixture;
using namespace std::string_literals;

using Model = std::set<std::tuple<int, std::string, std::string, std::string>>;

auto model_key(const StoreKey& k) {
  return std::make_tuple(static_cast<int>(k.kind),
                         k.kind == StoreKey::Kind::Sheet ? k.sheet_id.to_string() : std::string(),
                         k.ns, k.id);
}

// Keys that differ only where a careless packing would merge them: bytes moved between the
// namespace and the id, the same texts under the two kinds and under two sheets, empty texts.
std::vector<StoreKey> tricky_keys() {
  auto b = *types::SheetId::from_str(fx::kSheetB);
  return {StoreKey::metadata("ab", "c"),    StoreKey::metadata("a", "bc"),
          StoreKey::metadata("", "abc"),    StoreKey::metadata("abc", ""),
          StoreKey::metadata("", ""),       StoreKey::sheet(fx::sheet_a(), "ab", "c"),
          StoreKey::sheet(b, "ab", "c"),    StoreKey::sheet(fx::sheet_a(), "", ""),
          StoreKey::metadata("a\0b"s, "c"), StoreKey::metadata("a", "\0bc"s)};
}

TEST(KeySetTest, KeysDifferingInAnyFieldAreDistinct) {
  KeySet set(1);
  for (const StoreKey& k : tricky_keys()) EXPECT_TRUE(set.insert(k)) << k.ns << "/" << k.id;
  for (const StoreKey& k : tricky_keys()) EXPECT_FALSE(set.insert(k)) << k.ns << "/" << k.id;
  EXPECT_EQ(set.size(), tricky_keys().size());
  for (const StoreKey& k : tricky_keys()) EXPECT_TRUE(set.erase(k));
  for (const StoreKey& k : tricky_keys()) EXPECT_FALSE(set.erase(k));
  EXPECT_EQ(set.size(), 0u);
}

// Random inserts and removals against a reference set, with seeds that give different probe
// runs, through growth, removal inside long runs and the reclaiming of removed keys' bytes
// (long ids make the removed bytes outweigh the live ones many times over).
TEST(KeySetTest, AgreesWithAReferenceSetThroughGrowthRemovalAndReclaim) {
  for (uint64_t seed : {0ull, 7ull, 0x9E3779B97F4A7C15ull}) {
    SCOPED_TRACE(seed);
    KeySet set(seed);
    Model model;
    std::mt19937_64 rng(seed);
    const std::string pad(1000, 'p');
    auto key_for = [&](uint64_t n) {
      std::string id = std::to_string(n) + (n % 3 == 0 ? pad : "");
      return n % 2 == 0 ? StoreKey::metadata("ns" + std::to_string(n % 5), id)
                        : StoreKey::sheet(fx::sheet_a(), "entries", id);
    };
    for (int step = 0; step < 120000; ++step) {
      // Insert-heavy first, then remove-heavy, so the set grows and then empties out.
      bool insert = rng() % 100 < (step < 60000 ? 70u : 25u);
      StoreKey k = key_for(rng() % 40000);
      if (insert) {
        ASSERT_EQ(set.insert(k), model.insert(model_key(k)).second) << step;
      } else {
        ASSERT_EQ(set.erase(k), model.erase(model_key(k)) == 1) << step;
      }
      ASSERT_EQ(set.size(), model.size()) << step;
    }
    // Every key is still found (or not) after all the moving about.
    for (uint64_t n = 0; n < 40000; ++n) {
      StoreKey k = key_for(n);
      ASSERT_EQ(set.insert(k), !model.count(model_key(k))) << n;
    }
    // Emptied, it holds no more than the removed bytes it leaves unreclaimed at most.
    for (uint64_t n = 0; n < 40000; ++n) set.erase(key_for(n));
    EXPECT_EQ(set.size(), 0u);
    EXPECT_LE(set.stored_bytes(), (uint64_t{4} << 20) + 2048);
  }
}

}  // namespace
}  // namespace quorvex::store
