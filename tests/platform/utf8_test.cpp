// UTF-8 checking and lossy conversion: maximal ill-formed subparts, and the ASCII fast path at
// word boundaries.
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::platform {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kR + "b"},
      {"\xE2\x82", kR},  // unfinished at the end: one replacement
      {"\xF0\x90\x80"
       "A",
       kR + "A"},                               // unfinished before ASCII
      {"\xED\xA0\x80", kR + kR + kR},           // a surrogate is three ill-formed bytes
      {"\xC0\xAF", kR + kR},                    // overlong lead byte
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
}

TEST(Utf8, ValidityAcrossAsciiWords) {
  EXPECT_TRUE(is_valid_utf8("abcdefgh\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("abcdefg\xC3"));
  EXPECT_FALSE(is_valid_utf8(std::string(17, 'x') + "\x80"));
  EXPECT_TRUE(is_valid_utf8(std::string(64, 'x')));
  EXPECT_FALSE(is_valid_utf8(std::string(64, 'x') + "\xC3\xA9\xC3"));
}

}  // namespace
}  // namespace quorvex::platform
