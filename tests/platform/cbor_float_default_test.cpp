// The writer's narrowest exact float and the positional form's defaulted trailing fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/cbor_test_util.hpp"

namespace quorvex::platform::cbor {
namespace {

using testing::hex;
using testing::printed;
using testing::to_hex;

std::string float_hex(double x) {
  std::vector<uint8_t> out;
  CborWriter w(out);
  w.float64(x);
  return to_hex(out);
}

double read_back(double x) {
  std::vector<uint8_t> out;
  CborWriter w(out);
  w.float64(x);
  CborReader r(out);
  auto h = r.next_head();
  EXPECT_TRUE(h && h->major == Major::kFloat);
  return h ? h->f : 0;
}

TEST(CborFloat, NarrowestExactWidth) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    const char* bytes;
  } cases[] = {
      {1.0, "F9 3C 00"},
      {0.0, "F9 00 00"},
      {-0.0, "F9 80 00"},
      {1.5, "F9 3E 00"},
      {65504.0, "F9 7B FF"},               // largest half
      {65520.0, "FA 47 7F F0 00"},         // just past it: single
      {std::ldexp(1.0, -24), "F9 00 01"},  // smallest half subnormal
      {std::ldexp(1.0, -25), "FA 33 00 00 00"},
      {std::ldexp(3.0, -24), "F9 00 03"},
      {std::ldexp(1.0, -14), "F9 04 00"},  // smallest half normal
      {std::ldexp(1023.0, -24), "F9 03 FF"},
      {100000.0, "FA 47 C3 50 00"},
      {3.4028234663852886e38, "FA 7F 7F FF FF"},  // largest single
      {1e39, "FB 48 07 82 87 F4 9C 4A 1D"},       // beyond single: never converted
      {0.1, "FB 3F B9 99 99 99 99 99 9A"},
      {-2.5, "F9 C1 00"},
      {inf, "F9 7C 00"},
      {-inf, "F9 FC 00"},
      {std::numeric_limits<double>::quiet_NaN(), "F9 7E 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_hex(c.x), c.bytes) << c.x;
  EXPECT_TRUE(std::signbit(read_back(-0.0)));
}

TEST(CborFloat, RandomValuesReadBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double x;
    switch (i % 3) {
      case 0:  // any bit pattern
        x = std::bit_cast<double>(rng());
        break;
      case 1:  // singles
        x = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        break;
      default:  // small binary fractions, often halves
        x = std::ldexp(static_cast<double>(static_cast<int>(rng() % 4096) - 2048),
                       static_cast<int>(rng() % 60) - 40);
    }
    if (std::isnan(x)) continue;
    EXPECT_EQ(std::bit_cast<uint64_t>(read_back(x)), std::bit_cast<uint64_t>(x)) << x;
  }
}

// A record of two fields and two defaulted ones, in the positional form.
TEST(CborPositional, DefaultedTrailingFieldsMayBeLeftOut) {
  static constexpr FieldLayout kFields[] = {
      {"a"}, {"b", false}, {"c", false, true}, {"d", false, true}};
  constexpr RecordLayout kLayout{"struct variant T::V", kFields};
  struct Case {
    const char* in;
    const char* result;
    int read;  // fields read
  } cases[] = {
      {"84 01 F6 02 03", "ok", 4},
      {"83 01 F6 02", "ok", 3},
      {"82 01 F6", "ok", 2},
      {"9F 01 F6 FF", "ok", 2},
      // An optional field keeps its place.
      {"81 01",
       "Semantic(None, \"invalid length 1, expected struct variant T::V with 4 elements\")", 1},
      {"80", "Semantic(None, \"invalid length 0, expected struct variant T::V with 4 elements\")",
       0},
  };
  for (const auto& c : cases) {
    auto in = hex(c.in);
    CborReader r(in, ShapePolicy::kStrict);
    int read = 0;
    auto res = read_variant_payload(r, kLayout, [&](CborReader& rr, size_t) -> CborResult<void> {
      ++read;
      return skip_value(rr);
    });
    EXPECT_EQ(printed(res), c.result) << c.in;
    EXPECT_EQ(read, c.read) << c.in;
  }
  // In the named form a defaulted field is never missing.
  auto in = hex("A1 61 61 01");
  CborReader r(in, ShapePolicy::kStrict);
  auto res =
      read_variant_payload(r, kLayout, [](CborReader& rr, size_t) { return skip_value(rr); });
  EXPECT_EQ(printed(res), "ok");
}

}  // namespace
}  // namespace quorvex::platform::cbor
