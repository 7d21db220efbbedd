// Bytes that honest records hold, and bytes crafted against the judgement of torn tails, for the
// tests of that judgement in both logs.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quorvex::testing::torn_tail {

inline std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

// A named way to fill `n` bytes.
struct Fill {
  std::string name;
  std::function<std::string(size_t)> make;
};

// What ordinary values and snapshots hold.
inline std::vector<Fill> honest_fills() {
  auto repeat = [](const std::function<std::string(size_t)>& unit) {
    return [unit](size_t n) {
      std::string out;
      out.reserve(n + 64);
      for (size_t i = 0; out.size() < n; ++i) out += unit(i);
      out.resize(n);
      return out;
    };
  };
  return {
      // A boolean column true on every 32nd row: its bitmap words read 01 00 00 00.
      {"bitmap true every 32nd row", repeat([](size_t) { return le32(1); })},
      {"u32 LE counters", repeat([](size_t i) { return le32(static_cast<uint32_t>(i)); })},
      // A CBOR array of 0/1 integers: each one byte, 00 or 01.
      {"CBOR array of 0/1 ints",
       repeat([](size_t i) { return std::string(1, static_cast<char>((i * 7 / 3) % 2)); })},
      {"ascending u16", repeat([](size_t i) {
         return std::string{static_cast<char>(i & 0xFF), static_cast<char>((i >> 8) & 0xFF)};
       })},
      {"random bytes",
       [](size_t n) {
         std::mt19937_64 rng(n);
         std::string out(n, '\0');
         for (auto& c : out) c = static_cast<char>(rng());
         return out;
       }},
      {"zeros", [](size_t n) { return std::string(n, '\0'); }},
      {"text", repeat([](size_t) {
         return std::string(R"(row 1234: "a cell of ordinary text, with numbers 12.50" )");
       })},
  };
}

// Every fourth offset states a length that fits, ending at a different place far away, its
// payload's head allowed by both logs' record checks (a small variant, then 0xFB).
inline std::string dense_far_candidates(size_t n) {
  std::mt19937_64 rng(7);
  std::string out;
  out.reserve(n + 4);
  const uint32_t span = static_cast<uint32_t>(std::max<size_t>(n >> 16, 2));
  while (out.size() < n) {
    const auto high = static_cast<uint32_t>(rng() % span);
    out += le32(high << 16 | 0xFB02);
  }
  out.resize(n);
  return out;
}

}  // namespace quorvex::testing::torn_tail
