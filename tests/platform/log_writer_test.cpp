// The appending end of both logs beside another writer: a frame written in pieces is checked after
// each piece, and bytes another program appended meanwhile stop the append where they are found,
// with nothing cut.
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

const std::string kTheirs = "bytes another program appended";

// Appends `bytes` to `path` through a descriptor of its own, as another program would.
void append_as_another_program(const std::filesystem::path& path, const std::string& bytes) {
  fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct ClearHook {
  ~ClearHook() { after_log_piece_for_test = nullptr; }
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

// Another program appends after piece `after` (none: it does not) of a three-piece frame, for
// each unit a log is made of: the append stops right there, the other program's bytes stay where
// they landed, none of this writer's later pieces follow, and the writer refuses to go on.
TEST(LogWriterTest, AnotherWritersBytesBetweenPiecesStopTheAppend) {
  const std::vector<std::string> pieces = {"HEAD1234", "body-one", "body-two"};
  const std::string before = "an earlier frame";
  for (const char* unit : {"record", "frame"}) {
    for (std::optional<size_t> after : {std::optional<size_t>(), std::optional<size_t>(0),
                                        std::optional<size_t>(1), std::optional<size_t>(2)}) {
      SCOPED_TRACE(::testing::Message() << unit << " after piece " << after.value_or(99));
      TempDir dir;
      const auto log = dir / "log";
      write_file(log, before);
      LogWriter writer(::open(log.c_str(), O_RDWR | O_APPEND), before.size(), unit);
      ClearHook clear;
      after_log_piece_for_test = [&](int, size_t piece) {
        if (after && piece == *after) append_as_another_program(log, kTheirs);
      };
      auto appended = writer.append(pieces_of(pieces));
      after_log_piece_for_test = nullptr;
      if (!after) {
        ASSERT_TRUE(appended) << appended.error().message();
        EXPECT_EQ(*appended, before.size());
        EXPECT_EQ(read_file(log), before + pieces[0] + pieces[1] + pieces[2]);
        EXPECT_EQ(writer.end(), read_file(log).size());
        EXPECT_TRUE(writer.sync());
        continue;
      }
      ASSERT_FALSE(appended);
      std::string mine;
      for (size_t i = 0; i <= *after; ++i) mine += pieces[i];
      const std::string& message = appended.error().message();
      EXPECT_THAT(message,
                  HasSubstr(fmt::format("another program wrote to this log while this process "
                                        "was writing the {} at offset {}: this process's bytes so "
                                        "far end at offset {}",
                                        unit, before.size(), before.size() + mine.size())));
      EXPECT_THAT(message, HasSubstr(fmt::format("the log is {} bytes long",
                                                 before.size() + mine.size() + kTheirs.size())));
      EXPECT_THAT(message, HasSubstr("nothing was cut"));
      EXPECT_EQ(read_file(log), before + mine + kTheirs);
      EXPECT_EQ(writer.end(), before.size());
      EXPECT_TRUE(writer.in_doubt());
      EXPECT_FALSE(writer.append(bytes_of("later")));
      EXPECT_FALSE(writer.sync());
      EXPECT_EQ(read_file(log), before + mine + kTheirs);
    }
  }
}

// Bytes another program appended before this writer's frame are found after its first piece: the
// frame did not land where this writer put its end, and the append stops there too.
TEST(LogWriterTest, AnotherWritersBytesBeforeTheFrameStopTheAppend) {
  TempDir dir;
  const auto log = dir / "log";
  write_file(log, "");
  LogWriter writer(::open(log.c_str(), O_RDWR | O_APPEND), 0, "frame");
  ASSERT_TRUE(writer.append(bytes_of("first")));
  append_as_another_program(log, kTheirs);
  auto appended = writer.append(bytes_of("second"));
  ASSERT_FALSE(appended);
  EXPECT_THAT(appended.error().message(),
              HasSubstr(fmt::format("its last write ended at offset {} and the log is {} bytes",
                                    5 + kTheirs.size() + 6, 5 + kTheirs.size() + 6)));
  EXPECT_EQ(read_file(log), "first" + kTheirs + "second");
  EXPECT_TRUE(writer.in_doubt());
}

}  // namespace
}  // namespace quorvex::platform
