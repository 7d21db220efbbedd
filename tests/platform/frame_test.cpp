#include "platform/frame.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <span>
#include <string>

#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform::frame {
namespace {

using namespace std::string_literals;
namespace fx = testing::store_fixture;

std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The 17-byte `Delete` payload of the log format's worked example.
const std::string kDeletePayload = "\x01\x00\x02ns\x02k1\xFD\x00\xD0\xCA\x9F\x17\x03\x00\x00"s;

// The CRC bit by bit, as the standard defines it.
uint32_t crc_bitwise(std::span<const uint8_t> bytes, uint32_t crc) {
  crc = ~crc;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Every length around the block sizes of the fast path, at unaligned starts and continuing from
// a previous CRC, gives the standard's value.
TEST(FrameTest, Crc32IsTheStandardOneAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(4096 + 3);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("123456789"), 9)),
            0xCBF43926u);
  for (size_t len : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 255, 256, 1000,
                     4095, 4096}) {
    for (size_t offset : {0, 1, 3}) {
      for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        const std::span<const uint8_t> part(bytes.data() + offset, len);
        EXPECT_EQ(crc32(part, seed), crc_bitwise(part, seed)) << len << " " << offset;
      }
    }
  }
}

TEST(FrameTest, AppendFrameLaysHeaderAndPayload) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(append_frame(out, span_of(kDeletePayload)));
  std::string bytes(out.begin(), out.end());
  EXPECT_EQ(bytes, "\x11\x00\x00\x00\x8D\x5C\x9F\x5E"s + kDeletePayload);
  EXPECT_EQ(bytes.size(), 25u);
}

TEST(FrameTest, PayloadOf4GiBIsRefusedUnread) {
  // Reserved, never touched: the refusal must come from the length alone.
  const size_t size = size_t{1} << 32;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  std::vector<uint8_t> out{1, 2};
  EXPECT_FALSE(append_frame(out, std::span(static_cast<const uint8_t*>(p), size)));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
  ::munmap(p, size);
}

// Runs both readers over the same bytes and returns their steps until the first non-frame.
std::vector<Step> read_all_span(const std::string& bytes) {
  std::vector<Step> steps;
  SpanReader r(span_of(bytes));
  for (;;) {
    steps.push_back(r.next());
    if (steps.back().status != Status::Frame) return steps;
  }
}

std::vector<std::pair<Status, uint64_t>> read_all_file(const std::string& bytes) {
  testing::TempDir dir;
  testing::write_file(dir / "log", bytes);
  int fd = ::open((dir / "log").c_str(), O_RDONLY);
  FileReader r(fd, bytes.size());
  std::vector<std::pair<Status, uint64_t>> out;
  for (;;) {
    auto step = r.next();
    EXPECT_TRUE(step);
    out.emplace_back(step->status, step->offset);
    if (step->status != Status::Frame) break;
  }
  ::close(fd);
  return out;
}

TEST(FrameTest, ReadersTellTornTailsFromCorruption) {
  std::string a = fx::frame("first"), b = fx::frame("second!");
  std::string flipped = b;
  flipped[10] ^= 1;
  struct Case {
    std::string name, bytes;
    Status last;
    uint64_t last_offset;
  };
  const Case cases[] = {
      {"empty", "", Status::End, 0},
      {"two whole frames", a + b, Status::End, a.size() + b.size()},
      {"short header", a + "\x05\x00\x00"s, Status::TornHeader, a.size()},
      {"short payload", a + b.substr(0, b.size() - 1), Status::TornPayload, a.size()},
      {"length past the end on the first frame", "\xFF\xFF\xFF\x7F\x00\x00\x00\x00xx"s,
       Status::TornPayload, 0},
      {"checksum mismatch", a + flipped + a, Status::CrcMismatch, a.size()},
      {"empty payload, zero checksum", std::string(8, '\0'), Status::Frame, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto steps = read_all_span(c.bytes);
    auto file_steps = read_all_file(c.bytes);
    if (c.last == Status::Frame) {
      EXPECT_EQ(steps.front().payload.size(), 0u);
      continue;
    }
    EXPECT_EQ(steps.back().status, c.last);
    EXPECT_EQ(steps.back().offset, c.last_offset);
    EXPECT_EQ(file_steps.back().first, c.last);
    EXPECT_EQ(file_steps.back().second, c.last_offset);
    EXPECT_EQ(steps.size(), file_steps.size());
  }
  auto steps = read_all_span(a + flipped);
  EXPECT_EQ(steps.back().stored_crc, fx::crc("second!"));
  EXPECT_EQ(steps.back().computed_crc, fx::crc(flipped.substr(8)));
}

TEST(FrameTest, AJudgingReaderTellsDamageFromATornTailOrADamagedLastFrame) {
  // The stand-in record check accepts payloads starting with 'r'.
  const std::string a = fx::frame("rec one"), b = fx::frame("rec two, longer"),
                    c = fx::frame("rec three");
  auto with_length = [](std::string f, uint32_t length) {
    for (int k = 0; k < 4; ++k) f[k] = static_cast<char>(length >> (8 * k));
    return f;
  };
  std::string bad_crc = b;
  bad_crc[12] ^= 1;
  const uint64_t two = a.size(), three = a.size() + b.size();
  struct Case {
    std::string name, bytes;
    Status status, damage;
    uint64_t offset, later;
  };
  const Case cases[] = {
      // One byte shorter: the plain walk would land inside `c`, past its start.
      {"length one short", a + with_length(b, 14) + c, Status::Damaged, Status::CrcMismatch, two,
       three},
      {"length one long", a + with_length(b, 16) + c, Status::Damaged, Status::CrcMismatch, two,
       three},
      {"length past the end", a + with_length(b, 1 << 20) + c, Status::Damaged, Status::TornPayload,
       two, three},
      {"checksum", a + bad_crc + c, Status::Damaged, Status::CrcMismatch, two, three},
      {"torn last frame", a + b + c.substr(0, c.size() - 2), Status::TornPayload, Status::End,
       three, 0},
      {"damaged last frame", a + c + bad_crc, Status::CrcMismatch, Status::End, a.size() + c.size(),
       0},
      {"later frame that is no record", a + bad_crc + fx::frame("not a record"),
       Status::CrcMismatch, Status::End, two, 0},
  };
  testing::TempDir dir;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testing::write_file(dir / "log", k.bytes);
    int fd = ::open((dir / "log").c_str(), O_RDONLY);
    FileReader r(fd, k.bytes.size(),
                 [](std::span<const uint8_t> p) { return !p.empty() && p[0] == 'r'; });
    std::expected<Step, IoError> step;
    do step = r.next();
    while (step && step->status == Status::Frame);
    ::close(fd);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->status, k.status);
    EXPECT_EQ(step->offset, k.offset);
    EXPECT_EQ(r.good_offset(), k.offset);
    if (k.status == Status::Damaged) {
      EXPECT_EQ(step->damage, k.damage);
      EXPECT_EQ(step->later, k.later);
    }
    // Without a check nothing is judged: the reader reports what it met.
    EXPECT_NE(read_all_file(k.bytes).back().first, Status::Damaged);
    // A replay judges lengths only: it refuses a checksum mismatch whatever follows.
    fd = ::open((dir / "log").c_str(), O_RDONLY);
    FileReader lengths(
        fd, k.bytes.size(), [](std::span<const uint8_t> p) { return !p.empty() && p[0] == 'r'; },
        Judge::Lengths);
    do step = lengths.next();
    while (step && step->status == Status::Frame);
    ::close(fd);
    ASSERT_TRUE(step);
    const bool crc = k.status == Status::CrcMismatch ||
                     (k.status == Status::Damaged && k.damage == Status::CrcMismatch);
    EXPECT_EQ(step->status, crc ? Status::CrcMismatch : k.status);
  }
}

TEST(FrameTest, FileReaderHandlesFramesLargerThanItsBuffer) {
  std::string big(3 << 20, 'x');
  big[12345] = 'y';
  std::string bytes = fx::frame("a") + fx::frame(big) + fx::frame("b");
  testing::TempDir dir;
  testing::write_file(dir / "log", bytes);
  int fd = ::open((dir / "log").c_str(), O_RDONLY);
  FileReader r(fd, bytes.size());
  std::vector<std::string> payloads;
  for (;;) {
    auto step = r.next();
    ASSERT_TRUE(step);
    if (step->status != Status::Frame) break;
    payloads.emplace_back(step->payload.begin(), step->payload.end());
  }
  ::close(fd);
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[1], big);
  EXPECT_EQ(payloads[2], "b");
  EXPECT_EQ(r.good_offset(), bytes.size());
}

TEST(FrameTest, FileShorterThanStatedSizeIsATornPayload) {
  std::string second = fx::frame("defgh");
  std::string bytes = fx::frame("abc") + second.substr(0, 10);
  testing::TempDir dir;
  testing::write_file(dir / "log", bytes);
  int fd = ::open((dir / "log").c_str(), O_RDONLY);
  FileReader r(fd, bytes.size() + 100);  // the file shrank after its size was taken
  EXPECT_EQ(r.next()->status, Status::Frame);
  auto torn = r.next();
  EXPECT_EQ(torn->status, Status::TornPayload);
  EXPECT_EQ(torn->offset, 11u);
  ::close(fd);
}

// Accepts payloads that start with "rec"; stands in for a log's record decoder.
bool is_rec(std::span<const uint8_t> p) {
  return p.size() >= 3 && p[0] == 'r' && p[1] == 'e' && p[2] == 'c';
}

// The definition itself, tried at every offset: a whole frame after `from` whose checksum matches
// and whose payload is a record.
bool later_frame_by_brute_force(const std::string& bytes, uint64_t from) {
  for (uint64_t at = from + 1; at + kHeaderSize <= bytes.size(); ++at) {
    Header h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
    if (h.length > bytes.size() - at - kHeaderSize) continue;
    auto payload = span_of(bytes).subspan(at + kHeaderSize, h.length);
    if (crc32(payload) == h.crc && is_rec(payload)) return true;
  }
  return false;
}

// Both forms of the look-ahead over the same bytes; they must agree.
std::optional<uint64_t> later_frame(const std::string& bytes, uint64_t from) {
  auto in_span = find_later_frame(span_of(bytes), from, is_rec);
  testing::TempDir dir;
  testing::write_file(dir / "log", bytes);
  int fd = ::open((dir / "log").c_str(), O_RDONLY);
  auto in_file = find_later_frame(fd, from, bytes.size(), is_rec);
  ::close(fd);
  EXPECT_TRUE(in_file);
  EXPECT_EQ(in_span, in_file.value_or(std::nullopt));
  EXPECT_EQ(later_valid_frame(span_of(bytes), from, is_rec), in_span.has_value());
  return in_span;
}

TEST(FrameLookAheadTest, TellsDamageFromATornTail) {
  const std::string a = fx::frame("rec-a"), b = fx::frame("rec-bb"), c = fx::frame("rec-ccc");
  std::string damaged = a + b + c;
  damaged[a.size() + 3] ^= 0x40;  // b's length now runs far past the end
  struct Case {
    std::string name, bytes;
    uint64_t from;
    std::optional<uint64_t> found;
  };
  const Case cases[] = {
      {"damaged length, intact frames follow", damaged, a.size(), a.size() + b.size()},
      {"torn last frame", a + b + c.substr(0, c.size() - 2), a.size() + b.size(), std::nullopt},
      {"torn right after the header", a + c.substr(0, 8), a.size(), std::nullopt},
      {"nothing after the header", a + "\xFF\xFF\x00\x00\x00\x00\x00\x00"s, a.size(), std::nullopt},
      {"a later frame whose payload is no record",
       a + "\xFF\xFF\x00\x00\x01\x02\x03\x04"s + fx::frame("not a record"), a.size(), std::nullopt},
      {"a later frame with a bad checksum",
       [&] {
         std::string bad = c;
         bad.back() ^= 1;
         return a + "\xFF\xFF\x00\x00xxxx"s + bad;
       }(),
       a.size(), std::nullopt},
      {"an empty frame never counts", a + "\xFF\xFF\x00\x00xxxx"s + std::string(16, '\0'), a.size(),
       std::nullopt},
      {"a frame at the very end", a + "\xFF\xFF\x00\x00xxxx"s + "junk" + fx::frame("rec"), a.size(),
       a.size() + 12},
      {"a frame starting one byte after", a + "\xFF" + fx::frame("rec"), a.size(), a.size() + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(later_frame(c.bytes, c.from), c.found);
  }
}

TEST(FrameLookAheadTest, AgreesWithTheDefinitionOnRandomDamage) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    int frames = static_cast<int>(rng() % 6);
    for (int i = 0; i < frames; ++i) {
      std::string payload = (rng() % 3 != 0 ? "rec" : "") + std::string(rng() % 20, 'p');
      for (auto& ch : payload) {
        if (rng() % 4 == 0) ch = static_cast<char>(rng());
      }
      bytes += fx::frame(payload);
      if (rng() % 3 == 0) bytes += std::string(rng() % 5, static_cast<char>(rng() % 3));
    }
    // Damage: flip bits anywhere, sometimes cut the end off.
    for (int flips = static_cast<int>(rng() % 3); flips > 0 && !bytes.empty(); --flips) {
      bytes[rng() % bytes.size()] ^= static_cast<char>(1 << (rng() % 8));
    }
    if (!bytes.empty() && rng() % 2 == 0) bytes.resize(rng() % bytes.size());
    uint64_t from = bytes.empty() ? 0 : rng() % bytes.size();
    SCOPED_TRACE(::testing::Message() << "round " << round << " from " << from);
    EXPECT_EQ(later_frame(bytes, from).has_value(), later_frame_by_brute_force(bytes, from));
  }
}

TEST(FrameLookAheadTest, ManyOpenCandidatesStillFindTheFrame) {
  // Every eight bytes hold three starts whose small stated lengths fit: more candidates than the
  // scan keeps open at once, so it has to work through them in several rounds.
  std::string filler;
  for (int i = 0; i < (1 << 15); ++i) filler += "\x01\x00\x00\x00\x00\x00\x00\x00"s;
  std::string bytes = "\xFF\xFF\xFF\x00\x00\x00\x00\x00"s + filler + fx::frame("rec");
  EXPECT_EQ(later_frame(bytes, 0), 8 + filler.size());
  EXPECT_EQ(later_frame(bytes.substr(0, bytes.size() - 1), 0), std::nullopt);
}

TEST(FrameTailCutTest, CutsOnlyWhileTheLengthIsTheOneScanned) {
  const std::string whole = fx::frame("rec-a") + fx::frame("rec-b");
  const std::string torn = whole + fx::frame("rec-c").substr(0, 10);
  struct Case {
    std::string name, bytes;
    std::string appended;  // written by "another process" between scan and cut
    TailCut result;
    std::string after;
  };
  const Case cases[] = {
      {"torn tail", torn, "", TailCut::Cut, whole},
      {"nothing to cut", whole, "", TailCut::NothingLeft, whole},
      {"the file grew", torn, "more", TailCut::FileChanged, torn + "more"},
      {"a whole log grew", whole, fx::frame("rec-d"), TailCut::FileChanged,
       whole + fx::frame("rec-d")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::write_file(dir / "log", c.bytes);
    int fd = ::open((dir / "log").c_str(), O_RDWR);
    before_tail_cut_for_test = [&] {
      if (c.appended.empty()) return;
      int other = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(::write(other, c.appended.data(), c.appended.size()),
                static_cast<ssize_t>(c.appended.size()));
      ::close(other);
    };
    auto cut = cut_torn_tail(fd, whole.size(), c.bytes.size());
    before_tail_cut_for_test = nullptr;
    ::close(fd);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, c.result);
    EXPECT_EQ(testing::read_file(dir / "log"), c.after);
  }
}

}  // namespace
}  // namespace quorvex::platform::frame
