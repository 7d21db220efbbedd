#include "platform/frame.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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

}  // namespace
}  // namespace quorvex::platform::frame
