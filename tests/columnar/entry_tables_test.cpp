// The chunked store's tables keyed by entry id: growth, replacement, absent ids, and row
// metadata kept exactly, optional fields included.
#include "columnar/entry_tables.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace quorvex::columnar {
namespace {

using types::EntryId;
using types::Ulid;
using types::UserId;

// Ids alike in their high bits (made one after another) and random ones, as real logs hold both.
std::vector<EntryId> sample_ids(size_t n) {
  std::mt19937_64 rng(11);
  std::vector<EntryId> ids;
  for (size_t i = 0; i < n; ++i) {
    const types::Uint128 v = i % 2 ? (types::Uint128{0x0190ABCD} << 80) + i
                                   : (types::Uint128{rng()} << 64) | rng();
    ids.emplace_back(Ulid(v));
  }
  return ids;
}

TEST(PositionMapTest, AgreesWithAnOrderedMapThroughGrowthAndReplacement) {
  const auto ids = sample_ids(20000);
  PositionMap map;
  std::map<EntryId, RowPosition> want;
  for (size_t i = 0; i < ids.size(); ++i) {
    const RowPosition at{i / 4096, i % 4096};
    map.insert_or_assign(ids[i], at);
    want[ids[i]] = at;
    if (i % 3 == 0) {  // a row moved: the id keeps one entry
      const RowPosition moved{i, 7};
      map.insert_or_assign(ids[i / 2], moved);
      want[ids[i / 2]] = moved;
    }
  }
  ASSERT_EQ(map.size(), want.size());
  for (const auto& [id, at] : want) {
    auto got = map.find(id);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, at);
  }
  EXPECT_FALSE(map.find(EntryId(Ulid(12345))));
  PositionMap moved = std::move(map);
  EXPECT_EQ(moved.size(), want.size());
  EXPECT_EQ(map.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  EXPECT_FALSE(map.find(ids[0]));
  moved.clear();
  EXPECT_FALSE(moved.find(ids[0]));
  moved.reserve(100);
  moved.insert_or_assign(ids[1], RowPosition{0, 0});
  EXPECT_EQ(moved.find(ids[1]), (RowPosition{0, 0}));
  // Positions past 32 bits cannot be held.
  EXPECT_THROW(moved.insert_or_assign(ids[2], RowPosition{UINT32_MAX, 0}), std::length_error);
}

TEST(RowMetaTableTest, KeepsEveryFieldAndComparesWhateverTheOrder) {
  const auto ids = sample_ids(5000);
  auto meta_of = [](size_t i) {
    RowMeta m;
    m.created_at_micros = -static_cast<int64_t>(i);
    m.updated_at_micros = static_cast<int64_t>(i) * 3;
    m.revision = i;
    if (i % 2) m.created_by = UserId(Ulid(~types::Uint128{0} - i));
    if (i % 3) m.updated_by = UserId(Ulid(i));
    if (i % 5 == 0) m.deleted_at_micros = i % 10 == 0 ? 0 : INT64_MIN;
    return m;
  };
  RowMetaTable a;
  RowMetaTable b;
  b.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) a.insert_or_assign(ids[i], meta_of(i));
  for (size_t i = ids.size(); i-- > 0;) b.insert_or_assign(ids[i], meta_of(i + 1));
  EXPECT_FALSE(a == b);
  for (size_t i = 0; i < ids.size(); ++i) b.insert_or_assign(ids[i], meta_of(i));
  EXPECT_TRUE(a == b);
  ASSERT_EQ(a.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(a.find(ids[i]), meta_of(i)) << i;
  EXPECT_FALSE(a.find(EntryId(Ulid(777))));
  EXPECT_FALSE(a.contains(EntryId(Ulid(777))));
  size_t seen = 0;
  a.for_each([&](const EntryId& id, const RowMeta& m) {
    EXPECT_EQ(id, ids[seen]);  // first-added order
    EXPECT_EQ(m, meta_of(seen));
    ++seen;
  });
  EXPECT_EQ(seen, ids.size());
  RowMetaTable moved = std::move(a);
  EXPECT_TRUE(moved == b);
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(a.find(ids[0]));
  a.insert_or_assign(ids[0], meta_of(0));
  EXPECT_EQ(a.find(ids[0]), meta_of(0));
}

}  // namespace
}  // namespace quorvex::columnar
