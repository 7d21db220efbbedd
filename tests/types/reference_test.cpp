// Reference settings' names and the shared clock.
#include "types/reference.hpp"

#include <gtest/gtest.h>

#include "types/clock.hpp"

namespace quorvex::types {
namespace {

using Json = nlohmann::json;

TEST(OnDeleteTest, NamesParseAndRejectOthers) {
  std::vector<std::string_view> names;
  // Walks the list of variants, so names ends up in list order, the same order the error message
  // below uses.
  for (OnDelete v : kAllOnDelete) {
    names.push_back(on_delete_name(v));
    EXPECT_EQ(parse_on_delete(on_delete_name(v)), v);
    EXPECT_EQ(on_delete_from_json(on_delete_to_json(v)), v);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"restrict", "set_null", "cascade"}));
  // Names match exactly: other case, a hyphen, an empty text and a trailing space are all refused,
  // and nothing is trimmed.
  for (const char* bad : {"SetNull", "set-null", "", "cascade "}) {
    EXPECT_EQ(parse_on_delete(bad), std::nullopt) << bad;
  }
  auto r = on_delete_from_json(Json("setnull"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "unknown variant `setnull`, expected one of `restrict`, `set_null`, `cascade`");
  EXPECT_EQ(on_delete_from_json(Json(1)).error().message(),
            "invalid type: integer `1`, expected enum OnDelete");
  // nlohmann::json stores an enum as its number by default, so this shows that a conversion of the
  // type's own is used.
  Json j = OnDelete::SetNull;
  EXPECT_EQ(j.dump(), "\"set_null\"");
}

TEST(RelationKindTest, NamesParseAndRejectOthers) {
  std::vector<std::string_view> names;
  for (RelationKind v : kAllRelationKinds) {
    names.push_back(relation_kind_name(v));
    EXPECT_EQ(parse_relation_kind(relation_kind_name(v)), v);
    EXPECT_EQ(relation_kind_from_json(relation_kind_to_json(v)), v);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"one_to_one", "one_to_many", "many_to_many"}));
  // There is no variant for the reverse direction, so this plausible name fails like any unknown
  // one.
  auto r = relation_kind_from_json(Json("many_to_one"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "unknown variant `many_to_one`, expected one of `one_to_one`, `one_to_many`, "
            "`many_to_many`");
}

TEST(ReferenceTest, BuiltFromItsFiveFields) {
  DateTime at = DateTime::from_unix_micros(1'768'478'400'000'000).value();
  Reference a{WorkspaceId(Ulid(1)), EntryId(Ulid(2)), EntryId(Ulid(3)), HeaderId(Ulid(4)), at};
  // The copy is independent: changing one field of b leaves a alone and is enough to make the two
  // unequal.
  Reference b = a;
  EXPECT_EQ(a, b);
  b.target_entry = EntryId(Ulid(5));
  EXPECT_NE(a, b);
}

TEST(ClockTest, SharedSystemClockFollowsTheWallClock) {
  std::shared_ptr<ClockImpl> clock = make_system_clock();
  std::shared_ptr<ClockImpl> holder = clock;
  auto micros = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The clock's reading must lie between two direct readings in the same unit. Equal values are
  // allowed, since all three can fall in one microsecond. This relies on the wall clock not being
  // set back during the test.
  int64_t before = micros();
  DateTime now = holder->now();
  int64_t after = micros();
  EXPECT_GE(now.unix_micros(), before);
  EXPECT_LE(now.unix_micros(), after);
}

}  // namespace
}  // namespace quorvex::types
