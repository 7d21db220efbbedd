// Bytes that honest records hold, and bytes crafted against the judgement of torn tails, for the
// tests of that judgement in both logs.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/frame.hpp"
#include "platform/tail_judge.hpp"
#include "support/store_fixture.hpp"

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

// Builds a log whose first frame is whole (`from` bytes) and whose second is a record holding the
// given bytes, torn short of its end.
using TornLog = std::function<std::string(const std::string& record_bytes)>;

// Every honest fill at a few sizes, torn in `log`: judged torn (and so cut), never refused as not
// judged; with no checksum matched, no more work than the reads. The work is printed under
// `log_name`.
inline void expect_honest_tails_cut(const char* log_name, size_t from, const TornLog& log,
                                    const platform::frame::RecordCheck& check) {
  namespace frame = platform::frame;
  for (const auto& fill : honest_fills()) {
    for (const size_t n : {size_t{16} << 10, size_t{64} << 10, size_t{320} << 10}) {
      SCOPED_TRACE(fill.name + ", " + std::to_string(n) + " bytes");
      const std::string bytes = log(fill.make(n));
      const auto v = frame::detail::judge_tail(store_fixture::span_of(bytes), from, check);
      EXPECT_EQ(v.tail, frame::detail::Tail::Torn);
      EXPECT_LE(v.work, v.budget);
      if (v.matched == 0) {
        EXPECT_LE(v.work, frame::detail::read_charge(bytes.size() - from));
      }
      std::printf("%s, %-26s %8zu bytes: %5.2f units a byte, %llu checksums matched\n", log_name,
                  fill.name.c_str(), n,
                  static_cast<double>(v.work) / static_cast<double>(bytes.size() - from),
                  static_cast<unsigned long long>(v.matched));
    }
  }
}

// Through the reader the log uses, on a file: the whole frame, then the torn tail at `from`.
inline void expect_reader_finds_torn_tail(size_t from, const TornLog& log,
                                          const platform::frame::RecordCheck& check) {
  namespace frame = platform::frame;
  for (const auto& fill : honest_fills()) {
    SCOPED_TRACE(fill.name);
    const std::string bytes = log(fill.make(16 << 10));
    const int fd = ::memfd_create("log", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    frame::FileReader reader(fd, bytes.size(), &check);
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, frame::Status::Frame);
    auto second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, frame::Status::TornPayload);
    EXPECT_EQ(second->offset, from);
    ::close(fd);
  }
}

}  // namespace quorvex::testing::torn_tail
