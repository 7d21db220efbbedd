// Times the judgement of a torn tail in memory against the work it counts, so that a unit of its
// budget can be checked to cost about the same time whatever the bytes: prints, for each shape
// and each log, the verdict, the units a byte and the nanoseconds a unit (median of 5 runs).
//   tail_judge_units [bytes [shape]]   (default 32 MiB; only the shapes whose name holds `shape`)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/wal.hpp"
#include "platform/crc.hpp"
#include "platform/tail_judge.hpp"
#include "store/wal.hpp"
#include "support/nested_tails.hpp"

namespace {

namespace frame = quorvex::platform::frame;

// Puts the lowest byte first whatever the machine's own order: 0x0001FB02 becomes 02 FB 01 00.
std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

// Lays out payload length, checksum, payload. The checksum covers the payload alone, not the
// length; a one-byte payload gives 4 + 4 + 1 = 9 bytes, the size named in two shapes below.
std::string framed(const std::string& payload) {
  const auto crc =
      quorvex::platform::crc32({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  return le32(static_cast<uint32_t>(payload.size())) + le32(crc) + payload;
}

// Returns exactly n + 8 bytes: eight header bytes, then copies of `unit`, the last one cut to fit.
// `unit` must not be empty when n is above 0, or the loop would not end. The literal's length is
// passed because it starts with a zero byte, where a plain C string would stop.
std::string repeated(const std::string& unit, size_t n) {
  std::string out("\x00\x00\x00\x80\x00\x00\x00\x00", 8);
  out.reserve(n + 8 + unit.size());
  while (out.size() < n + 8) out += unit;
  out.resize(n + 8);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : size_t{32} << 20;
  // Built when asked for: only the shapes named are laid out.
  auto random = [n] {
    // The fixed seed gives the same bytes on each run, so timings can be compared.
    std::mt19937_64 rng(1);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
  };
  // Each four-byte word has 0xFB02 as its low half and a random high half below n / 65536. For 32
  // MiB that is 0 to 511, so the largest word, 0x01FFFB02, is still less than n. The floor of 2
  // keeps the modulus from being zero for small n.
  auto far = [n] {
    std::mt19937_64 rng(1);
    std::string out;
    while (out.size() < n)
      out += le32(static_cast<uint32_t>(rng() % std::max<size_t>(n >> 16, 2)) << 16 | 0xFB02);
    return out;
  };
  struct Shape {
    const char* name;
    std::function<std::string()> bytes;
  };
  const std::vector<Shape> shapes = {
      {"text",
       [n] { return repeated(R"(row 1234: "a cell of ordinary text, with numbers 12.50" )", n); }},
      {"random", [&] { return repeated(random(), n); }},
      {"bitmap 01 00 00 00", [n] { return repeated(std::string("\x01\x00\x00\x00", 4), n); }},
      {"dense 01 fb 00 00", [n] { return repeated(std::string("\x01\xFB\x00\x00", 4), n); }},
      {"dense 0x01", [n] { return repeated(std::string("\x01"), n); }},
      {"dense far candidates", [&] { return repeated(far(), n); }},
      {"9-byte frames 02", [n] { return repeated(framed("\x02"), n); }},
      {"9-byte frames 01", [n] { return repeated(framed("\x01"), n); }},
      {"nested batches",
       [n] {
         // The builder's output is taken whole here, neither repeated nor cut to n, so the header
         // bytes are added by hand.
         return std::string("\x00\x00\x00\x80\x00\x00\x00\x00", 8) +
                quorvex::testing::nested_tails::nested_batches(64, n / 4);
       }},
      {"nested compacted",
       [n] {
         return std::string("\x00\x00\x00\x80\x00\x00\x00\x00", 8) +
                quorvex::testing::nested_tails::nested_compacted(64, n,
                                                                 "sht_01ARZ3NDEKTSV4RRFFQ69G5FAV");
       }},
  };
  const struct {
    const char* name;
    const frame::RecordCheck* check;
  } logs[] = {{"record log", &quorvex::store::wal::tail_record_check()},
              {"column log", &quorvex::columnar::wal::tail_record_check()}};
  const std::string_view only = argc > 2 ? argv[2] : "";
  for (const auto& log : logs) {
    for (const auto& shape : shapes) {
      // Matches any part of the name, case included: `dense` runs three shapes.
      if (std::string_view(shape.name).find(only) == std::string_view::npos) continue;
      // Built before the clock starts, so laying out the bytes is not timed.
      const std::string bytes = shape.bytes();
      std::vector<double> secs;
      frame::detail::TailVerdict v;
      for (int r = 0; r < 5; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        v = frame::detail::judge_tail(
            {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0, *log.check);
        secs.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
      std::sort(secs.begin(), secs.end());
      // The middle of five sorted times; a change to the number of runs must change this index
      // too.
      const double s = secs[2];
      // The divisor is n, which leaves out the header bytes. Units a byte times nanoseconds a unit
      // gives nanoseconds a byte: 2 units at 0.5 ns make 1 ns.
      std::printf(
          "%-10s %-22s verdict %d  %6.2f units/byte  %6.3f ns/unit  %7.3f ns/byte  matched %llu\n",
          log.name, shape.name, static_cast<int>(v.tail),
          static_cast<double>(v.work) / static_cast<double>(n),
          s * 1e9 / static_cast<double>(v.work), s * 1e9 / static_cast<double>(n),
          static_cast<unsigned long long>(v.matched));
    }
  }
  return 0;
}
