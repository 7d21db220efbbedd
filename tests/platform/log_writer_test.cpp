// The appending end of both logs beside another writer: every write is checked where it landed,
// bytes another program appended meanwhile stop the append, nothing is cut, and an unfinished
// frame that the other program's bytes follow has its head marked as damaged, so that no later
// open cuts those bytes as part of a torn tail.
#include "platform/log_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform {
namespace {

using ::quorvex::testing::read_file;
using ::quorvex::testing::TempDir;
using ::quorvex::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTheirs = "bytes another program appended";
// The head an unfinished frame is left with: an empty payload stated with a checksum that fails.
const std::string kMarkedHead("\x00\x00\x00\x00\xff\xff\xff\xff", 8);

// Appends `bytes` to `path` through a descriptor of its own, as another program would.
void append_as_another_program(const std::filesystem::path& path, const std::string& bytes) {
  fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct ClearHooks {
  ~ClearHooks() {
    after_log_write_for_test = nullptr;
    log_write_cap_for_test = 0;
    fs::write_fault_for_test = nullptr;
  }
};

LogWriter::PieceFn pieces_of(const std::vector<std::string>& pieces) {
  return [&pieces, i = size_t{0}]() mutable -> std::span<const uint8_t> {
    if (i == pieces.size()) return {};
    const std::string& p = pieces[i++];
    return {reinterpret_cast<const uint8_t*>(p.data()), p.size()};
  };
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Another program appends after write `after` (none: it does not) of a three-piece frame, for each
// unit a log is made of. Behind an unfinished frame, the next piece lands after the other
// program's bytes: the append stops there, nothing is cut, the frame's head is marked as damaged,
// and the writer refuses to go on. After the last write the frame is whole: the append succeeds,
// and only the next one finds the other program's bytes in its way.
TEST(LogWriterTest, AnotherWritersBytesInsideAFrameLeaveItsHeadMarked) {
  const std::vector<std::string> pieces = {"HEAD1234", "body-one", "body-two"};
  const std::string before = "an earlier frame";
  for (const char* unit : {"record", "frame"}) {
    for (std::optional<size_t> after : {std::optional<size_t>(), std::optional<size_t>(0),
                                        std::optional<size_t>(1), std::optional<size_t>(2)}) {
      SCOPED_TRACE(::testing::Message() << unit << " after write " << after.value_or(99));
      TempDir dir;
      const auto log = dir / "log";
      write_file(log, before);
      LogWriter writer(::open(log.c_str(), O_RDWR | O_APPEND), before.size(), unit);
      ClearHooks clear;
      after_log_write_for_test = [&](int, size_t write) {
        if (after && write == *after) append_as_another_program(log, kTheirs);
      };
      auto appended = writer.append(pieces_of(pieces));
      after_log_write_for_test = nullptr;
      const std::string whole = before + pieces[0] + pieces[1] + pieces[2];
      if (!after) {
        ASSERT_TRUE(appended) << appended.error().message();
        EXPECT_EQ(*appended, before.size());
        EXPECT_EQ(read_file(log), whole);
        EXPECT_EQ(writer.end(), whole.size());
        EXPECT_TRUE(writer.sync());
        continue;
      }
      if (*after == 2) {
        ASSERT_TRUE(appended) << appended.error().message();
        auto next = writer.append(bytes_of("later"));
        ASSERT_FALSE(next);
        EXPECT_THAT(next.error().message(),
                    HasSubstr(fmt::format(
                        "This process's bytes are whole frames (offsets {} to {})",
                        whole.size() + kTheirs.size(), whole.size() + kTheirs.size() + 5)));
        EXPECT_EQ(read_file(log), whole + kTheirs + "later");
        EXPECT_TRUE(writer.in_doubt());
        continue;
      }
      ASSERT_FALSE(appended);
      std::string mine;
      for (size_t i = 0; i <= *after; ++i) mine += pieces[i];
      const std::string landed = pieces[*after + 1];
      const std::string& message = appended.error().message();
      EXPECT_THAT(message, HasSubstr(fmt::format(
                               "another program wrote to this log while this process "
                               "was writing the {} at offset {}: this process's bytes so "
                               "far would end at offset {}, but its last write ended at "
                               "offset {}",
                               unit, before.size(), before.size() + mine.size() + landed.size(),
                               before.size() + mine.size() + kTheirs.size() + landed.size())));
      EXPECT_THAT(message, HasSubstr("nothing was cut"));
      EXPECT_THAT(message, HasSubstr(fmt::format("the {0}'s head at offset {1} now states an "
                                                 "empty {0} that fails its checksum",
                                                 unit, before.size())));
      EXPECT_EQ(read_file(log), before + kMarkedHead + mine.substr(8) + kTheirs + landed);
      EXPECT_EQ(writer.end(), before.size());
      EXPECT_TRUE(writer.in_doubt());
      EXPECT_FALSE(writer.append(bytes_of("later")));
      EXPECT_FALSE(writer.sync());
      EXPECT_EQ(read_file(log), before + kMarkedHead + mine.substr(8) + kTheirs + landed);
    }
  }
}

// Where the head cannot be marked, the error says so and what to do: the head itself was split
// (its first write was shorter than a head), or the bytes where it lies are no longer this
// writer's. Nothing is written there.
TEST(LogWriterTest, AHeadThatIsNotThisWritersOwnIsLeftAlone) {
  struct Case {
    const char* name;
    size_t cap;  // the most bytes a write passes
    bool overwrite_head;
    const char* why;
  };
  const Case cases[] = {
      {"the head split", 4, false, "the head itself was split by the other program's bytes"},
      {"the head changed", 0, true, "the bytes there are no longer the ones this process wrote"},
  };
  const std::vector<std::string> pieces = {"HEAD1234", "body-one"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto log = dir / "log";
    write_file(log, "");
    LogWriter writer(::open(log.c_str(), O_RDWR | O_APPEND), 0, "frame");
    ClearHooks clear;
    log_write_cap_for_test = c.cap;
    after_log_write_for_test = [&](int, size_t write) {
      if (write != 0) return;
      if (c.overwrite_head) {
        fs::UniqueFd fd(::open(log.c_str(), O_WRONLY));
        ASSERT_EQ(::pwrite(fd.get(), "XXXX", 4, 0), 4);
      }
      append_as_another_program(log, kTheirs);
    };
    const std::string before = c.overwrite_head ? "XXXX1234" : "HEAD";
    auto appended = writer.append(pieces_of(pieces));
    ASSERT_FALSE(appended);
    EXPECT_THAT(appended.error().message(),
                HasSubstr(fmt::format("the frame's head at offset 0 could not be marked as damaged "
                                      "({}), so a later open may take the other program's bytes "
                                      "for part of a torn tail and cut them: stop the other "
                                      "program and copy the log aside",
                                      c.why)));
    EXPECT_THAT(read_file(log), ::testing::StartsWith(before + kTheirs));
    EXPECT_TRUE(writer.in_doubt());
  }
}

// Bytes another program appended before this writer's frame are found at its first write: the
// frame did not land where this writer put its end. A frame that then lands whole is left whole;
// one that was to go on is marked, since the other program may append behind its first piece.
TEST(LogWriterTest, AnotherWritersBytesBeforeTheFrameStopTheAppend) {
  for (bool more : {false, true}) {
    SCOPED_TRACE(more);
    TempDir dir;
    const auto log = dir / "log";
    write_file(log, "");
    LogWriter writer(::open(log.c_str(), O_RDWR | O_APPEND), 0, "frame");
    ASSERT_TRUE(writer.append(bytes_of("first")));
    append_as_another_program(log, kTheirs);
    const std::vector<std::string> pieces =
        more ? std::vector<std::string>{"second12", "rest"} : std::vector<std::string>{"second"};
    auto appended = writer.append(pieces_of(pieces));
    ASSERT_FALSE(appended);
    const uint64_t at = 5 + kTheirs.size();
    EXPECT_THAT(appended.error().message(),
                HasSubstr(fmt::format("writing the frame at offset {}: this process's bytes so "
                                      "far would end at offset {}, but its last write ended at "
                                      "offset {} and the log is {} bytes long",
                                      at, 5 + pieces[0].size(), at + pieces[0].size(),
                                      at + pieces[0].size())));
    EXPECT_TRUE(writer.in_doubt());
    if (!more) {
      EXPECT_THAT(appended.error().message(), Not(HasSubstr("now states")));
      EXPECT_EQ(read_file(log), "first" + kTheirs + "second");
    } else {
      EXPECT_THAT(appended.error().message(),
                  HasSubstr(fmt::format("head at offset {} now states an empty frame", at)));
      EXPECT_EQ(read_file(log), "first" + kTheirs + kMarkedHead);
    }
  }
}

// A write that fails once another program appended behind the frame's first piece: those bytes
// are not cut, and the unfinished frame's head is marked. Without the other program, the piece is
// taken back and nothing is marked.
TEST(LogWriterTest, AFailedWriteBehindAnotherWritersBytesMarksTheFrame) {
  for (bool other : {false, true}) {
    SCOPED_TRACE(other);
    TempDir dir;
    const auto log = dir / "log";
    write_file(log, "kept");
    LogWriter writer(::open(log.c_str(), O_RDWR | O_APPEND), 4, "frame");
    ClearHooks clear;
    int writes = 0;
    fs::write_fault_for_test = [&] {
      if (++writes == 1) return 0;
      if (other) append_as_another_program(log, kTheirs);
      return ENOSPC;
    };
    auto appended = writer.append(pieces_of({"HEAD1234", "body"}));
    ASSERT_FALSE(appended);
    if (!other) {
      EXPECT_THAT(appended.error().message(), HasSubstr("the partial frame's bytes were cut off"));
      EXPECT_EQ(read_file(log), "kept");
      continue;
    }
    EXPECT_THAT(appended.error().message(), HasSubstr("were not cut off"));
    EXPECT_THAT(appended.error().message(),
                HasSubstr("the frame's head at offset 4 now states an empty frame"));
    EXPECT_EQ(read_file(log), "kept" + kMarkedHead + kTheirs);
    EXPECT_TRUE(writer.in_doubt());
  }
}

}  // namespace
}  // namespace quorvex::platform
