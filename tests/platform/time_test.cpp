#include "platform/time.hpp"

#include <gtest/gtest.h>

namespace quorvex::platform {
namespace {

TEST(CivilTest, RoundTripsAcrossEras) {
  struct Case { int64_t y; unsigned m, d; int64_t days; };
  for (auto c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 3, 1, 11017},
                 Case{1600, 2, 29, -135081}}) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y;
    auto back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

TEST(CivilTest, NegativeMicrosRoundTowardThePast) {
  EXPECT_EQ(format_rfc3339_micros(-1), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(format_rfc3339_micros(0), "1970-01-01T00:00:00.000000Z");
}

}  // namespace
}  // namespace quorvex::platform
