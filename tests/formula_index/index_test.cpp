// Value index keys (equality, hash, cross-kind order, key of a cell) and both index kinds.
#include <gtest/gtest.h>

#include <vector>

#include "formula_index/btree_index.hpp"
#include "formula_index/hash_index.hpp"
#include "formula_index/index_key.hpp"

namespace quorvex::formula_index {
namespace {

using platform::Decimal;
using types::CellValue;
using types::EntryId;
using types::Ulid;

IndexKey dec(std::string_view s) { return IndexKey::decimal(*Decimal::parse(s)); }
EntryId ent(uint64_t n) { return EntryId(Ulid(n)); }

TEST(IndexKey, DecimalsCompareAndHashNumerically) {
  // One hash object serves both sides, because two made by random() give different values even for
  // equal keys.
  const KeyedHash h = KeyedHash::random();
  for (auto [a, b] : {std::pair{"1.0", "1.00"}, {"-0", "0.000"}, {"12.500", "12.5"}}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(dec(a), dec(b));
    EXPECT_EQ(h(dec(a)), h(dec(b)));
  }
  EXPECT_NE(dec("1.5"), dec("1.05"));
  EXPECT_NE(IndexKey::text("1"), dec("1"));  // a text never equals a number
  HashIndex index;
  index.insert(dec("1.0"), ent(1));
  index.insert(dec("1.00"), ent(2));
  ASSERT_EQ(index.key_count(), 1u);
  // Both spellings fell under one key with two entries, and a third spelling, "1", finds them.
  EXPECT_EQ(index.find(dec("1"))->size(), 2u);
}

TEST(IndexKey, OrderAcrossAndWithinKinds) {
  // t0 has the larger second argument but the smaller seconds, so the order holds only if seconds
  // are compared first.
  const auto t0 = *types::DateTime::from_unix(0, 5);
  const auto t1 = *types::DateTime::from_unix(1, 0);
  // Ascending: Bool, Decimal, DateTime, Text, Id; texts by bytes.
  const std::vector<IndexKey> ordered = {
      IndexKey::boolean(false), IndexKey::boolean(true), dec("-2"),           dec("1.5"),
      IndexKey::date_time(t0),  IndexKey::date_time(t1), IndexKey::text("B"), IndexKey::text("a"),
      IndexKey::text("ab"),     IndexKey::text("b"),     IndexKey::id(7),     IndexKey::id(9)};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << i;
  }
  BTreeIndex index;
  // Inserted from last to first, so the ascending order read back below must come from the index
  // and not from insertion.
  for (size_t i = ordered.size(); i-- > 0;) index.insert(ordered[i], ent(i));
  size_t i = 0;
  for (const auto& [key, ids] : index.entries()) EXPECT_EQ(key, ordered[i++]);
}

TEST(IndexKey, KeyOfACell) {
  const auto opt = types::SelectOptionId(Ulid(42));
  EXPECT_EQ(key_of(CellValue::text("x")), IndexKey::text("x"));
  EXPECT_EQ(key_of(CellValue::number(*Decimal::parse("2.50"))), dec("2.5"));
  EXPECT_EQ(key_of(CellValue::boolean(true)), IndexKey::boolean(true));
  EXPECT_EQ(key_of(CellValue::select(opt)), IndexKey::id(42));
  // These kinds have no index key. A multi-select has none even with a single option, although a
  // plain select with the same option gives its id.
  for (const CellValue& none :
       {CellValue::empty(), CellValue::json(nlohmann::json::object()),
        CellValue::reference({ent(1)}), CellValue::error(types::FormulaError::na()),
        CellValue::multi_select({opt})}) {
    EXPECT_FALSE(key_of(none));
  }
}

// Runs the same rules on either index kind: ids under a key form a set, and removing something
// absent changes nothing.
template <class Index>
void insert_remove_rules() {
  Index index;
  index.insert(IndexKey::text("a"), ent(1));
  index.insert(IndexKey::text("a"), ent(1));
  EXPECT_EQ(index.find(IndexKey::text("a"))->size(), 1u);
  index.remove(IndexKey::text("a"), ent(2));  // absent id
  index.remove(IndexKey::text("z"), ent(1));  // absent key
  EXPECT_EQ(index.key_count(), 1u);
  index.remove(IndexKey::text("a"), ent(1));
  EXPECT_EQ(index.key_count(), 0u);
  // Once its last id is removed the key itself is gone, so find returns null and not an empty set.
  EXPECT_EQ(index.find(IndexKey::text("a")), nullptr);
}

TEST(Indexes, InsertIsIdempotentAndAnEmptiedKeyGoes) {
  insert_remove_rules<HashIndex>();
  insert_remove_rules<BTreeIndex>();
}

// Each hash has its own random key, so hash values can be compared only when they come from the
// same one.
TEST(Indexes, HashKeysDifferPerIndex) {
  const KeyedHash a = KeyedHash::random();
  const KeyedHash b = KeyedHash::random();
  EXPECT_NE(a(IndexKey::text("x")), b(IndexKey::text("x")));
}

}  // namespace
}  // namespace quorvex::formula_index
