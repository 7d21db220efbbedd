// ULID text codec bounds, case rules and generation layout.
#include "types/ulid.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

namespace quorvex::types {
namespace {

TEST(UlidTest, EncodesEveryDigitPosition) {
  // Each character holds five bits, the first only the top three.
  EXPECT_EQ(Ulid(0).to_string(), std::string(26, '0'));
  EXPECT_EQ(Ulid(1).to_string(), std::string(25, '0') + "1");
  EXPECT_EQ(Ulid(31).to_string(), std::string(25, '0') + "Z");
  // 32 is one times 32 plus zero, so a second digit appears: 10 after 24 zeros.
  EXPECT_EQ(Ulid(32).to_string(), std::string(24, '0') + "10");
  // Twenty-five characters of five bits lie below the first one, so bit 125 is the first
  // character's lowest bit.
  EXPECT_EQ(Ulid(Uint128{1} << 125).to_string(), "1" + std::string(25, '0'));
  EXPECT_EQ(Ulid(~Uint128{0}).to_string(), "7" + std::string(25, 'Z'));
  std::string alphabet_tail = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // Dropping six of the 32 characters leaves 26, a full text with a different digit at each
  // position. It begins with 6, which the first position still allows.
  auto all_digits = Ulid::decode(alphabet_tail.substr(6));
  ASSERT_TRUE(all_digits);
  EXPECT_EQ(all_digits->to_string(), alphabet_tail.substr(6));
}

TEST(UlidTest, DecodeRules) {
  // An empty error means that the text must decode.
  struct Case {
    std::string text;
    std::optional<UlidDecodeError::Kind> error;
  };
  using K = UlidDecodeError::Kind;
  std::vector<Case> cases = {
      {std::string(26, '0'), std::nullopt},
      {"7" + std::string(25, 'z'), std::nullopt},
      {"8" + std::string(25, '0'), K::InvalidChar},
      {"z" + std::string(25, '0'), K::InvalidChar},
      {"", K::InvalidLength},
      {std::string(25, '0'), K::InvalidLength},
      {std::string(27, '0'), K::InvalidLength},
      // Length is checked before characters.
      {std::string(27, 'U'), K::InvalidLength},
      {std::string(25, '0') + "\xFF", K::InvalidChar},
      {std::string(25, '0') + '\0', K::InvalidChar},
      {std::string(24, '0') + "\xE2\x82", K::InvalidChar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Ulid::decode(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), *c.error);
    }
  }
  EXPECT_EQ(UlidDecodeError(K::InvalidLength).message(), "invalid length");
  EXPECT_EQ(UlidDecodeError(K::InvalidChar).message(), "invalid character");
}

TEST(UlidTest, EveryByteOutsideTheAlphabetIsRejected) {
  std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZabcdefghjkmnpqrstvwxyz";
  // The varied byte is in the last position, where all 32 digits are legal; in the first position,
  // digits above 7 would fail for their size. Byte 0 is covered too, because std::string keeps it
  // as an ordinary character.
  for (int b = 0; b < 256; ++b) {
    std::string text = std::string(25, '0') + static_cast<char>(b);
    bool valid = alphabet.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(Ulid::decode(text).has_value(), valid) << b;
  }
}

TEST(UlidTest, EveryPositionRoundTripsAndRejectsABadCharacter) {
  // Values with bits set around every 5-bit boundary: each character is the five bits at its
  // place, and reading the text back gives the value.
  std::mt19937_64 rng(7);
  for (int n = 0; n < 2000; ++n) {
    const Uint128 v = (Uint128{rng()} << 64) | rng();
    const std::string text = Ulid(v).to_string();
    for (size_t i = 0; i < 26; ++i) {
      // Position 0 shifts by 125 and leaves only three bits; position 25 shifts by 0 and takes the
      // lowest five.
      const auto digit = static_cast<size_t>((v >> (5 * (25 - i))) & 31);
      ASSERT_EQ(text[i], Ulid::kAlphabet[digit]) << i;
    }
    auto back = Ulid::decode(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->value(), v);
  }
  for (size_t i = 0; i < 26; ++i) {
    // A letter left out of the alphabet, a punctuation mark, and a byte above 127 that is negative
    // where char is signed. The filler 1 is legal everywhere, so the replaced character alone
    // causes the error.
    for (char bad : {'U', '!', '\x80'}) {
      std::string text(26, '1');
      text[i] = bad;
      auto r = Ulid::decode(text);
      ASSERT_FALSE(r) << i;
      EXPECT_EQ(r.error().kind(), UlidDecodeError::Kind::InvalidChar);
    }
  }
}

TEST(UlidTest, DebugFormIsDecimal) {
  EXPECT_EQ(Ulid(0).debug_string(), "Ulid(0)");
  // 10^20 does not fit in 64 bits, so it is built by multiplying in 128 bits, and printing it
  // needs more than 64-bit conversion.
  EXPECT_EQ(Ulid(Uint128{10000000000000000000ULL} * 10).debug_string(),
            "Ulid(100000000000000000000)");
}

TEST(UlidTest, GeneratedValuesCarryMillisecondsThenRandomBits) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  Ulid a = Ulid::generate();
  Ulid b = Ulid::generate();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  EXPECT_GE(a.timestamp_ms(), static_cast<uint64_t>(before));
  EXPECT_LE(b.timestamp_ms(), static_cast<uint64_t>(after));
  EXPECT_NE(a, b);
  // The clock may tick between the two calls, so the time characters are compared only when both
  // ids fall in the same millisecond.
  if (a.timestamp_ms() == b.timestamp_ms()) {
    // The 48-bit time fills exactly the first ten characters.
    EXPECT_EQ(a.to_string().substr(0, 10), b.to_string().substr(0, 10));
  }
  EXPECT_EQ(Ulid::from_parts(1, 0).to_string().substr(0, 10), "0000000001");
  // Only the low 80 bits of the random part are kept, which fill the last 16 characters. The extra
  // set bits must not spill into the time, which stays zero.
  EXPECT_EQ(Ulid::from_parts(0, ~Uint128{0}).to_string(), "0000000000ZZZZZZZZZZZZZZZZ");
}

TEST(UlidTest, ThreadsDrawDistinctValues) {
  // Sized before the threads start, so no thread makes the vector grow. Each writes only its own
  // hundred slots, for example 200 to 299 for t = 2, so no lock is needed.
  std::vector<Ulid> values(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) values[t * 100 + i] = Ulid::generate();
    });
  }
  // The values may be read only after the joins. The set then drops repeats, so a smaller size
  // means that two calls gave the same id.
  for (auto& th : threads) th.join();
  std::set<Ulid> distinct(values.begin(), values.end());
  EXPECT_EQ(distinct.size(), values.size());
}

}  // namespace
}  // namespace quorvex::types
