/*
 * Pins the compact binary form to exact bytes, in both directions. A Writer appends to a vector
 * the caller owns, while a Reader takes values off the front of its input and answers each read
 * with a value or a CompactError. Most tests compare literal bytes, so a change that writer and
 * reader made together would still show. The failure cases also fix the error's kind, counts or
 * wording.
 */
#include "platform/compact.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quorvex::platform::compact {
namespace {

using namespace std::string_literals;

std::string encode_u64(uint64_t v) {
  std::vector<uint8_t> out;
  Writer(out).put_u64(v);
  return {out.begin(), out.end()};
}

TEST(CompactTest, WriterUsesShortestVarintForm) {
  // The values sit on both sides of each width limit. Up to 250 the byte is the value itself; FB,
  // FC and FD announce two, four and eight bytes, low byte first, so 65536 is FC 00 00 01 00. The
  // `s` suffix matters: without it a string would end at its first zero byte.
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "\x00"s},
      {250, "\xFA"s},
      {251, "\xFB\xFB\x00"s},
      {65535, "\xFB\xFF\xFF"s},
      {65536, "\xFC\x00\x00\x01\x00"s},
      {0xFFFFFFFFull, "\xFC\xFF\xFF\xFF\xFF"s},
      {0x100000000ull, "\xFD\x00\x00\x00\x00\x01\x00\x00\x00"s},
  };
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(encode_u64(value), bytes) << value;
    Reader r(bytes);
    EXPECT_EQ(r.read_u64(), value);
    // Proves that the read consumed the whole encoding, not only enough of it to get the right
    // value.
    EXPECT_TRUE(r.at_end());
  }
}

TEST(CompactTest, ReaderAcceptsLongerFormsThanNeeded) {
  // The writer would store 5 in one byte, but the reader takes any wider form that the requested
  // type can hold.
  EXPECT_EQ(Reader("\xFB\x05\x00"s).read_u64(), 5u);
  EXPECT_EQ(Reader("\xFC\x05\x00\x00\x00"s).read_u32(), 5u);
  EXPECT_EQ(Reader("\xFD\x05\x00\x00\x00\x00\x00\x00\x00"s).read_u64(), 5u);
}

TEST(CompactTest, RefusedMarkersNameTheWidths) {
  struct Case {
    std::string bytes;
    bool u32;
    std::string message;
  };
  // The refusal goes by the marker, not the value: the FD case holds just 1, which would fit in a
  // u32, yet read_u32 refuses it.
  const Case cases[] = {
      {"\xFE"s, false, "invalid integer type: expected u64, found u128"},
      {"\xFF"s, false, "invalid integer type: expected u64, found reserved"},
      {"\xFD\x01\x00\x00\x00\x00\x00\x00\x00"s, true,
       "invalid integer type: expected u32, found u64"},
      {"\xFE"s, true, "invalid integer type: expected u32, found u128"},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto err = c.u32 ? r.read_u32().error() : r.read_u64().error();
    EXPECT_EQ(err.kind(), CompactError::Kind::InvalidIntegerType);
    EXPECT_EQ(err.message(), c.message);
  }
  EXPECT_EQ(Reader("\xFF"s).read_i64().error().message(),
            "invalid integer type: expected i64, found reserved");
}

TEST(CompactTest, UnexpectedEndCountsMissingBytes) {
  // The error counts the bytes still missing, not the bytes wanted. FD needs eight and three are
  // present, so 5 are missing; the string below states five bytes and has two, so 3 are.
  EXPECT_EQ(Reader(""s).read_u64().error(), CompactError::unexpected_end(1));
  EXPECT_EQ(Reader("\xFB\x01"s).read_u64().error(), CompactError::unexpected_end(1));
  EXPECT_EQ(Reader("\xFD\x01\x02\x03"s).read_u64().error(), CompactError::unexpected_end(5));
  // The literal is split because a hex escape takes every hex digit after it: written together,
  // the a and b would join the escape.
  EXPECT_EQ(Reader("\x05"s + "ab").read_string().error(), CompactError::unexpected_end(3));
  EXPECT_EQ(Reader(""s).read_bool().error().message(),
            "unexpected end of input: 1 more byte(s) needed");
}

TEST(CompactTest, HugeStatedLengthFailsWithoutAllocating) {
  // 2^62 bytes stated, two present: refused by comparing with the bytes left.
  std::string bytes = "\xFD"s + std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8) + "ab";
  auto r = Reader(bytes).read_bytes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CompactError::unexpected_end((uint64_t{1} << 62) - 2));
}

TEST(CompactTest, ZigZagMapsSignedValues) {
  // Non-negative n becomes 2n and negative n becomes -2n - 1, so small values of either sign stay
  // short: -2 becomes 3. The last row doubles to 3400000000000, which needs the eight-byte form.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "\x00"s},
      {-1, "\x01"s},
      {1, "\x02"s},
      {-2, "\x03"s},
      {1700000000000, "\xFD\x00\xD0\xCA\x9F\x17\x03\x00\x00"s},
  };
  for (const auto& [value, bytes] : cases) {
    std::vector<uint8_t> out;
    Writer(out).put_i64(value);
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes) << value;
    EXPECT_EQ(Reader(bytes).read_i64(), value);
  }
  // The extremes use the full 64 bits after mapping, where a doubling done in signed arithmetic
  // would overflow.
  for (int64_t v : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(zigzag_decode(zigzag_encode(v)), v);
  }
}

TEST(CompactTest, BoolAndOptionBytes) {
  EXPECT_EQ(Reader("\x01"s).read_bool(), true);
  EXPECT_EQ(Reader("\x00"s).read_bool(), false);
  EXPECT_EQ(Reader("\x02"s).read_bool().error(), CompactError::invalid_bool(2));
  EXPECT_EQ(Reader("\x01"s).read_option_tag(), true);
  // An option tag takes the same two bytes as a bool, but a bad one is reported as an unexpected
  // variant rather than an invalid boolean.
  EXPECT_EQ(Reader("\x02"s).read_option_tag().error(), CompactError::unexpected_variant(2));
  EXPECT_EQ(CompactError::invalid_bool(2).message(), "invalid boolean value: 2");
}

TEST(CompactTest, VariantIndexOutOfRangeCarriesExactMessage) {
  // The bound is exclusive: index 12 of 12 is refused, while 3 of 4 is the last one accepted.
  EXPECT_EQ(Reader("\x0C"s).read_variant(12).error().message(),
            "invalid value: integer `12`, expected variant index 0 <= i < 12");
  EXPECT_EQ(Reader("\x03"s).read_variant(4), 3u);
}

TEST(CompactTest, TextsMustBeUtf8) {
  EXPECT_EQ(Reader("\x02hi"s).read_string(), "hi");
  EXPECT_EQ(Reader("\x04h\xC3\xA9!"s).read_string(), "h\xC3\xA9!");
  struct Case {
    std::string bytes;
    // `valid` counts the good bytes before the first fault, `bad` the length of the faulty run. A
    // `bad` of 0 means the text stopped in the middle of a sequence that was correct so far.
    size_t valid, bad;
  };
  const Case cases[] = {
      {"\x03"
       "ab\xFF"s,
       2, 1},  // a byte that never starts a sequence
      {"\x03"
       "a\xE2\x28"s,
       1, 1},  // a lead byte followed by a non-continuation
      {"\x03"
       "a\xE2\x82"s,
       1, 0},                       // the text ends inside a sequence
      {"\x03\xED\xA0\x80"s, 0, 1},  // a surrogate
      {"\x02\xC0\x80"s, 0, 1},      // an overlong form
  };
  for (const auto& c : cases) {
    auto err = Reader(c.bytes).read_string().error();
    EXPECT_EQ(err, CompactError::invalid_utf8(c.valid, c.bad)) << err.message();
  }
}

TEST(CompactTest, ViewsBorrowTheInput) {
  std::string bytes =
      "\x03"
      "abc\x02"
      "\x01\x02"s;
  Reader r(bytes);
  auto s = r.read_str();
  ASSERT_TRUE(s);
  // The view points just past the length byte inside `bytes` itself, so nothing was copied and
  // `bytes` must outlive the view.
  EXPECT_EQ(s->data(), bytes.data() + 1);
  auto b = r.read_byte_view();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 2u);
  EXPECT_TRUE(r.at_end());
}

TEST(CompactTest, CappedReserve) {
  EXPECT_EQ(capped_reserve(10, 100), 10u);
  // A count taken from input may be absurd; the result is the smaller of count and cap, so 2^60
  // with a cap of 100 gives 100.
  EXPECT_EQ(capped_reserve(uint64_t{1} << 60, 100), 100u);
}

}  // namespace
}  // namespace quorvex::platform::compact
