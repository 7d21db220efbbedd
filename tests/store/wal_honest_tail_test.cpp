// Torn tails of the record log as a crash leaves them in ordinary records: every one is judged
// torn (and so cut), never refused as not judged, whatever the value's bytes; the judgement's work
// is counted and shown.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "platform/frame.hpp"
#include "platform/tail_judge.hpp"
#include "store/wal.hpp"
#include "support/store_fixture.hpp"
#include "support/torn_tail_shapes.hpp"

namespace quorvex::store {
namespace {

namespace fx = testing::store_fixture;
namespace frame = platform::frame;
namespace shapes = testing::torn_tail;

// A whole frame, then a `Put` whose value is `value` torn 100 bytes short of its end.
std::string torn_put(const std::string& value) {
  std::string log = fx::frame(fx::checkpoint_record("a"));
  const std::string torn = fx::frame(fx::put_record(fx::metadata_key("ns", "big"), value));
  return log + torn.substr(0, torn.size() - 100);
}

TEST(WalHonestTailTest, OrdinaryValuesTornAreCutNeverNotJudged) {
  const auto& check = wal::tail_record_check();
  const size_t from = fx::frame(fx::checkpoint_record("a")).size();
  for (const auto& fill : shapes::honest_fills()) {
    for (const size_t n : {size_t{16} << 10, size_t{64} << 10, size_t{320} << 10}) {
      SCOPED_TRACE(fill.name + ", " + std::to_string(n) + " bytes");
      const std::string bytes = torn_put(fill.make(n));
      const auto v = frame::detail::judge_tail(fx::span_of(bytes), from, check);
      EXPECT_EQ(v.tail, frame::detail::Tail::Torn);
      EXPECT_LE(v.work, v.budget);
      if (v.matched == 0) {
        EXPECT_LE(v.work, frame::detail::read_charge(bytes.size() - from));
      }
      std::printf("record log, %-26s %8zu bytes: %5.2f units a byte, %llu checksums matched\n",
                  fill.name.c_str(), n,
                  static_cast<double>(v.work) / static_cast<double>(bytes.size() - from),
                  static_cast<unsigned long long>(v.matched));
    }
  }
}

// Through the reader the log uses, on a file: the whole frame, then a torn tail.
TEST(WalHonestTailTest, TheLogsReaderFindsATornTail) {
  for (const auto& fill : shapes::honest_fills()) {
    SCOPED_TRACE(fill.name);
    const std::string bytes = torn_put(fill.make(16 << 10));
    const int fd = ::memfd_create("wal", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    frame::FileReader reader(fd, bytes.size(), &wal::tail_record_check());
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, frame::Status::Frame);
    auto second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, frame::Status::TornPayload);
    EXPECT_EQ(second->offset, first->payload.size() + frame::kHeaderSize);
    ::close(fd);
  }
}

}  // namespace
}  // namespace quorvex::store
