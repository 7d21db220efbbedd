#include "platform/frame.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <span>
#include <string>

#include "platform/tail_judge.hpp"
#include "support/frame_span_reader.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform::frame {
namespace {

using namespace std::string_literals;
namespace fx = testing::store_fixture;

using fx::span_of;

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
  for (size_t len :
       {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 255, 256, 1000, 4095, 4096}) {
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
  testing::SpanFrameReader r(span_of(bytes));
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

// The stand-in record check of these tests: payloads that start with 'r'.
Reading starts_with_r(std::span<const uint8_t> p, bool whole, CheckMeter&) {
  if (p.empty()) return whole ? Reading::NotRecord : Reading::NeedMore;
  return p[0] == 'r' ? Reading::Record : Reading::NotRecord;
}
const RecordCheck& r_check() {
  static const RecordCheck check = [] {
    RecordCheck c;
    c.may_begin = [](std::span<const uint8_t> head) { return head[0] == 'r'; };
    c.read = starts_with_r;
    return c;
  }();
  return check;
}

// Whether a whole payload is a record by `check`.
bool is_record(const RecordCheck& check, std::span<const uint8_t> payload) {
  CheckMeter meter(UINT64_MAX);
  return check.read(payload, true, meter) == Reading::Record;
}

std::string with_length(std::string f, uint32_t length) {
  for (int k = 0; k < 4; ++k) f[k] = static_cast<char>(length >> (8 * k));
  return f;
}

// The step at which a judging reader stops on `bytes`, and its good offset then.
std::pair<Step, uint64_t> judged_stop(const std::string& bytes, const RecordCheck& check) {
  testing::TempDir dir;
  testing::write_file(dir / "log", bytes);
  int fd = ::open((dir / "log").c_str(), O_RDONLY);
  FileReader r(fd, bytes.size(), &check);
  std::expected<Step, IoError> step;
  do step = r.next();
  while (step && step->status == Status::Frame);
  ::close(fd);
  EXPECT_TRUE(step);
  return {step.value_or(Step{}), r.good_offset()};
}

TEST(FrameTest, AJudgingReaderCutsOnlyATornTail) {
  const std::string a = fx::frame("rec one"), b = fx::frame("rec two, longer"),
                    c = fx::frame("rec three");
  std::string bad_crc = b;
  bad_crc[12] ^= 1;
  const uint64_t two = a.size(), three = a.size() + b.size();
  // A torn write-back: a frame whose payload holds a whole valid frame (a cell's text) and stops
  // a little after it.
  const std::string inner = fx::frame("rec, a cell's text");
  const std::string batch = fx::frame("rec batch " + inner + " and the rest of the batch");
  const std::string torn_batch = batch.substr(0, 8 + 10 + inner.size() + 5);
  struct Case {
    std::string name, bytes;
    Status status;
    uint64_t offset, later;
  };
  const Case cases[] = {
      // A whole frame that fails its checksum is damage, whatever follows it.
      {"length one short", a + with_length(b, 14) + c, Status::CrcMismatch, two, 0},
      {"length one long", a + with_length(b, 16) + c, Status::CrcMismatch, two, 0},
      {"checksum", a + bad_crc + c, Status::CrcMismatch, two, 0},
      {"damaged last frame", a + c + bad_crc, Status::CrcMismatch, a.size() + c.size(), 0},
      {"length past the end, frames follow", a + with_length(b, 1 << 20) + c + a, Status::Damaged,
       two, three},
      {"length past the end, one frame follows to the end", a + with_length(b, 1 << 20) + c,
       Status::Damaged, two, three},
      {"length of the last frame past the end", a + b + with_length(c, 1 << 20),
       Status::LengthDamaged, three, 0},
      {"length of the only frame past the end", with_length(a, 0x8000'0000), Status::LengthDamaged,
       0, 0},
      {"torn last frame", a + b + c.substr(0, c.size() - 2), Status::TornPayload, three, 0},
      {"torn right after the header", a + b + c.substr(0, 8), Status::TornPayload, three, 0},
      {"short header", a + c.substr(0, 5), Status::TornHeader, two, 0},
      {"a later frame that is no record", a + with_length(b, 1 << 20) + fx::frame("not a record"),
       Status::TornPayload, two, 0},
      {"one valid frame, then a torn one", a + with_length(b, 1 << 20) + c + a.substr(0, 9),
       Status::TornPayload, two, 0},
      {"a valid frame inside a torn payload", a + torn_batch, Status::TornPayload, two, 0},
      {"two valid frames inside a torn payload",
       a + fx::frame("rec batch " + inner + inner + " and the rest").substr(0, 75), Status::Damaged,
       two, two + 18},
      {"zeroed bytes after the frame", a + with_length(b, 1 << 20) + std::string(24, '\0'),
       Status::TornPayload, two, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto [step, good] = judged_stop(k.bytes, r_check());
    EXPECT_EQ(step.status, k.status);
    EXPECT_EQ(step.offset, k.offset);
    EXPECT_EQ(good, k.offset);
    if (k.status == Status::Damaged) {
      EXPECT_EQ(step.later, k.later);
    }
    // The same verdict from the bytes in memory.
    if (k.status == Status::Damaged || k.status == Status::LengthDamaged ||
        k.status == Status::TornPayload) {
      auto verdict = detail::judge_tail(span_of(k.bytes), k.offset, r_check());
      EXPECT_EQ(verdict.tail, k.status == Status::Damaged         ? detail::Tail::Damaged
                              : k.status == Status::LengthDamaged ? detail::Tail::LengthDamaged
                                                                  : detail::Tail::Torn);
    }
    // Without a check nothing is judged: the reader reports what it met.
    auto plain = read_all_file(k.bytes).back().first;
    EXPECT_EQ(plain, k.status == Status::Damaged || k.status == Status::LengthDamaged
                         ? Status::TornPayload
                         : k.status);
  }
}

TEST(FrameTest, DamageDetailsNameTheOffsetAndWhatProvesIt) {
  Step crc{Status::CrcMismatch, 25, 17, 0x8d5c9f5e, 0x12345678, 0, {}};
  EXPECT_EQ(damage_detail(crc), "crc mismatch at offset 25: expected 8d5c9f5e, got 12345678");
  Step length{Status::LengthDamaged, 25, 0x80000011, 0x8d5c9f5e, 0, 0, {}};
  EXPECT_EQ(damage_detail(length),
            "length at offset 25 states 2147483665 bytes, past the end of the file, but the bytes "
            "after its header match its checksum 8d5c9f5e: the length is damaged");
  Step later{Status::Damaged, 25, 0x80000011, 0, 0, 50, {}};
  EXPECT_EQ(damage_detail(later),
            "length at offset 25 states 2147483665 bytes, past the end of the file, but valid "
            "frames follow from offset 50: the log is damaged, not torn");
  EXPECT_EQ(damage_detail(Step{}), "");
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

// The rule itself, tried at every offset: for the frame at `from` whose length runs past the
// end, the bytes after its header matching its checksum, else the first later offset from which
// a frame verifies and the file ends after it or a second frame verifies.
detail::TailVerdict judge_by_brute_force(const std::string& s, uint64_t from,
                                         const RecordCheck& check) {
  auto bytes = span_of(s);
  auto verifies = [&](uint64_t at) {
    if (at + kHeaderSize > bytes.size()) return false;
    Header h = decode_header(bytes.data() + at);
    if (h.length > bytes.size() - at - kHeaderSize) return false;
    auto payload = bytes.subspan(at + kHeaderSize, h.length);
    return crc32(payload) == h.crc && is_record(check, payload);
  };
  Header h = decode_header(bytes.data() + from);
  if (bytes.size() > from + kHeaderSize && crc32(bytes.subspan(from + kHeaderSize)) == h.crc) {
    return {detail::Tail::LengthDamaged, 0};
  }
  for (uint64_t at = from + 1; at + kHeaderSize <= bytes.size(); ++at) {
    if (!verifies(at)) continue;
    const uint64_t next = at + kHeaderSize + decode_header(bytes.data() + at).length;
    if (next == bytes.size() || verifies(next)) return {detail::Tail::Damaged, at};
  }
  return {};
}

// The judgement in memory and through a file; both must agree with the rule.
void expect_judged_as_the_rule(const std::string& bytes, uint64_t from, const RecordCheck& check) {
  const auto want = judge_by_brute_force(bytes, from, check);
  const auto in_span = detail::judge_tail(span_of(bytes), from, check);
  EXPECT_EQ(in_span.tail, want.tail);
  EXPECT_EQ(in_span.later, want.later);
  // Windows of one and of three blocks: payloads end in later windows, whose blocks are kept or,
  // when many candidates of a window state one length, read with the window. And of 4 KiB, where
  // that takes a few hundred of them.
  for (const size_t window : {32, 96, 4096}) {
    const uint64_t budget = detail::read_charge(bytes.size() - from, window) + in_span.budget;
    const auto small = detail::judge_tail(span_of(bytes), from, check, budget, window);
    EXPECT_EQ(small.tail, want.tail) << window;
    EXPECT_EQ(small.later, want.later) << window;
  }
  testing::TempDir dir;
  testing::write_file(dir / "log", bytes);
  int fd = ::open((dir / "log").c_str(), O_RDONLY);
  detail::ReadAt read = [fd](uint64_t at,
                             std::span<uint8_t> out) -> std::expected<size_t, IoError> {
    return static_cast<size_t>(::pread(fd, out.data(), out.size(), static_cast<off_t>(at)));
  };
  auto in_file = detail::judge_tail(read, bytes.size(), from, check);
  ::close(fd);
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->tail, want.tail);
  EXPECT_EQ(in_file->later, want.later);
}

TEST(FrameTailJudgeTest, AgreesWithTheRuleOnRandomDamage) {
  // A second check that takes empty payloads and any first byte, as a log might.
  RecordCheck lax;
  lax.read = [](std::span<const uint8_t> p, bool whole, CheckMeter&) {
    if (!whole) return Reading::NeedMore;
    return p.size() % 3 != 1 ? Reading::Record : Reading::NotRecord;
  };
  // A third that refuses at the first byte below 'a', so that long payloads are refused from
  // their first bytes and others are shown more and more of theirs.
  RecordCheck picky;
  picky.read = [](std::span<const uint8_t> p, bool whole, CheckMeter&) {
    for (const uint8_t b : p) {
      if (b < 'a') return Reading::NotRecord;
    }
    return whole ? Reading::Record : Reading::NeedMore;
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    std::string bytes;
    const int frames = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < frames; ++i) {
      std::string payload = (rng() % 3 != 0 ? "r" : "") + std::string(rng() % 20, 'p');
      for (auto& ch : payload) {
        if (rng() % 4 == 0) ch = static_cast<char>(rng());
      }
      // Sometimes a frame holds whole frames in its payload, as a cell's text may.
      if (rng() % 4 == 0) payload += fx::frame("r" + std::to_string(rng() % 100));
      if (rng() % 6 == 0) payload += fx::frame("r" + std::to_string(rng() % 100));
      bytes += fx::frame(payload);
    }
    // Damage: flip bits anywhere, sometimes zero a stretch, sometimes cut the end off.
    for (int flips = static_cast<int>(rng() % 3); flips > 0; --flips) {
      bytes[rng() % bytes.size()] ^= static_cast<char>(1 << (rng() % 8));
    }
    if (rng() % 4 == 0) {
      const size_t at = rng() % bytes.size();
      bytes.replace(at, std::min<size_t>(8 + 8 * (rng() % 2), bytes.size() - at),
                    std::min<size_t>(8 + 8 * (rng() % 2), bytes.size() - at), '\0');
    }
    if (rng() % 2 == 0) bytes.resize(1 + rng() % bytes.size());
    // Judge the first frame whose length runs past the end, as a walk would meet it.
    uint64_t from = 0;
    while (from + kHeaderSize <= bytes.size()) {
      Header h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()) + from);
      if (h.length > bytes.size() - from - kHeaderSize) break;
      from += kHeaderSize + h.length;
    }
    if (from + kHeaderSize > bytes.size()) continue;
    SCOPED_TRACE(::testing::Message() << "round " << round << " from " << from);
    expect_judged_as_the_rule(bytes, from, r_check());
    expect_judged_as_the_rule(bytes, from, lax);
    expect_judged_as_the_rule(bytes, from, picky);
  }
}

TEST(FrameTailJudgeTest, RangesLongerThanItsBlocksAndWindows) {
  // Payloads of a few MiB: their checksums come from many blocks and more than one window.
  std::string big(3 << 20, 'x');
  big[0] = 'r';
  big[(1 << 20) + 17] = 'y';
  const std::string a = fx::frame("rec"), b = fx::frame(big), c = fx::frame("r" + big);
  struct Case {
    std::string name, bytes;
    uint64_t from;
    detail::TailVerdict want;
  };
  const Case cases[] = {
      {"a big last frame whose length grew",
       a + with_length(b, 0xF000'0000),
       a.size(),
       {detail::Tail::LengthDamaged, 0}},
      {"big frames after a damaged length",
       a + with_length(a, 1 << 30) + b + c,
       a.size(),
       {detail::Tail::Damaged, 2 * a.size()}},
      {"a big torn frame", a + b + c.substr(0, c.size() - 1), a.size() + b.size(), {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = detail::judge_tail(span_of(k.bytes), k.from, r_check());
    EXPECT_EQ(got.tail, k.want.tail);
    EXPECT_EQ(got.later, k.want.later);
  }
}

TEST(FrameTailJudgeTest, ManyCandidatesStatingOneLength) {
  // Runs of headers that state one of a few lengths, each payload beginning like a record, none
  // matching its checksum: the judgement works through hundreds of them per length, near and
  // far, before (or without) meeting two frames that verify.
  auto units = [](size_t count, std::initializer_list<uint32_t> lengths) {
    std::string out;
    size_t i = 0;
    while (out.size() < count * 12) {
      const uint32_t length = *(lengths.begin() + i++ % lengths.size());
      out += with_length(std::string(4, '\0') + "\xEF\xBE\xAD\xDEr\x01\x02\x03", length);
    }
    return out;
  };
  const std::string head = with_length(fx::frame("rec"), 0x8000'0000);
  const std::string pair = fx::frame("r" + std::string(15, 'q')) + fx::frame("rec");
  std::string flipped = pair;
  flipped[pair.size() - 2] ^= 1;  // in the second frame's payload
  auto words = [](size_t count, std::initializer_list<uint32_t> lengths) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
      out += with_length("    ", *(lengths.begin() + i % lengths.size()));
    return out;
  };
  // The stream of three lengths with a frame of the second in it whose checksum matches and whose
  // payload ends where a pair begins: its end is read with its window, and proves damage there.
  auto verifying_in_stream = [&] {
    std::string s = words(12000, {0x1372, 0x3372, 0x5272});
    const size_t at = 4 * 3000;
    s.replace(at, 4, with_length("    ", 0x3372));
    const size_t end = at + kHeaderSize + 0x3372;
    const uint32_t crc = crc32(span_of(s).subspan(at + kHeaderSize, 0x3372));
    s.replace(at + 4, 4, with_length("    ", crc));
    return s.substr(0, end) + pair + s.substr(end);
  };
  struct Case {
    std::string name, bytes;
    detail::Tail want;
  };
  const Case cases[] = {
      {"one length, a pair late", head + units(700, {16}) + pair + units(40, {16}),
       detail::Tail::Damaged},
      {"one length, no pair", head + units(700, {16}), detail::Tail::Torn},
      {"one length, a pair with a flipped bit", head + units(700, {16}) + flipped,
       detail::Tail::Torn},
      {"three lengths, a pair late", head + units(900, {16, 20, 600}) + pair,
       detail::Tail::Damaged},
      {"lengths ending far, a pair late",
       head + units(900, {1000, 3000, 6000}) + pair + units(600, {20}), detail::Tail::Damaged},
      {"one length ending past a window of 4 KiB, a pair late",
       head + units(3000, {6000}) + pair + units(600, {20}), detail::Tail::Damaged},
      {"one length ending past a window of 4 KiB, no pair", head + units(3000, {6000}),
       detail::Tail::Torn},
      // A stream of lengths each of whose payloads begins with 'r' (every fourth offset a
      // candidate), three lengths taking turns: windows read the ends of two of them, and keep
      // those of the third, too far from the others to be read with them.
      {"three lengths in turn ending past a window, a pair late",
       head + words(6000, {0x1372, 0x3372, 0x5272}) + pair + words(6000, {0x72}),
       detail::Tail::Damaged},
      {"three lengths in turn ending past a window, no pair",
       head + words(12000, {0x1372, 0x3372, 0x5272}), detail::Tail::Torn},
      {"three lengths in turn, one of them a frame that verifies far, a pair after it",
       head + verifying_in_stream(), detail::Tail::Damaged},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(judge_by_brute_force(k.bytes, 0, r_check()).tail, k.want);
    expect_judged_as_the_rule(k.bytes, 0, r_check());
  }
}

TEST(FrameTailJudgeTest, ManyCandidatesEachStatingAnotherLength) {
  // More different lengths than the judgement asks for before it builds its wide tables of powers,
  // each payload beginning like a record and none matching its checksum, then a pair that
  // verifies (or one bit off it) and bytes enough for every stated length to fit.
  const std::string head = with_length(fx::frame("rec"), 0x8000'0000);
  std::string units;
  for (uint32_t i = 0; i < 20000; ++i) {
    units += with_length(std::string(4, '\0') + "\xEF\xBE\xAD\xDEr\x01\x02\x03", 1000 + i);
  }
  const std::string pair = fx::frame("r" + std::string(15, 'q')) + fx::frame("rec");
  std::string flipped = pair;
  flipped[pair.size() - 2] ^= 1;
  const std::string room(24000, 'x');
  struct Case {
    std::string name, bytes;
    detail::Tail want;
  };
  const Case cases[] = {
      {"a pair after them", head + units + pair + room, detail::Tail::Damaged},
      {"a pair with a flipped bit", head + units + flipped + room, detail::Tail::Torn},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(judge_by_brute_force(k.bytes, 0, r_check()).tail, k.want);
    expect_judged_as_the_rule(k.bytes, 0, r_check());
  }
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
