// Both logs' writers beside another program that appends while a frame is written: the record
// log's and the column log's appends stop, cut nothing, and leave the log as the other program's
// bytes made it.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "columnar/wal.hpp"
#include "platform/fs.hpp"
#include "platform/log_writer.hpp"
#include "store/wal.hpp"
#include "support/datadir_fixture.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

namespace fx = testing::store_fixture;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using R = columnar::ColumnWalRecord;

void append_as_another_program(const std::filesystem::path& path, const std::string& bytes) {
  platform::fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Appends `bytes` to `path` after write `at` of the next append, once; each write of that append
// passes at most `cap` bytes (0: a piece goes out in one write).
struct AppendAfterWrite {
  AppendAfterWrite(std::filesystem::path path, std::string bytes, size_t at, size_t cap = 0) {
    platform::log_write_cap_for_test = cap;
    platform::after_log_write_for_test = [path = std::move(path), bytes = std::move(bytes), at,
                                          done = false](int, size_t write) mutable {
      if (done || write != at) return;
      done = true;
      append_as_another_program(path, bytes);
    };
  }
  ~AppendAfterWrite() {
    platform::after_log_write_for_test = nullptr;
    platform::log_write_cap_for_test = 0;
  }
  AppendAfterWrite(const AppendAfterWrite&) = delete;
  AppendAfterWrite& operator=(const AppendAfterWrite&) = delete;
};

// The head an unfinished frame is left with: an empty payload stated with a checksum that fails.
const std::string kMarkedHead("\x00\x00\x00\x00\xff\xff\xff\xff", 8);
constexpr std::string_view kMarkedDetail = "expected ffffffff, got 00000000";

// What the other program appends to the column log after the split: nothing more, another whole
// record, or a torn one. Whatever it is, no later open may cut its first record.
std::vector<std::string> later_appends(const std::string& whole) {
  return {"", whole, whole.substr(0, whole.size() - 3)};
}

// A snapshot goes out as its head and then pieces of its blob; another program's record lands
// behind the head, and the blob's next piece behind that record. The append fails at once with
// the frame's offset, nothing is cut or synced after it, and the frame's head is marked: the log,
// reopened, is refused as damaged at the frame, whatever the other program appends meanwhile,
// rather than healed into a shorter one without the other program's record.
TEST(LogWriterLogsTest, ASnapshotSplitByAnotherProgramIsRefusedAndKept) {
  const auto sheet = testing::datadir::sheet_id(1);
  const R first{R::SoftDelete{sheet, testing::datadir::entry_id(1), 1}};
  const std::string theirs =
      testing::datadir::frame_of(R{R::SoftDelete{sheet, testing::datadir::entry_id(1), 2}});
  for (const std::string& later : later_appends(theirs)) {
    SCOPED_TRACE(later.size());
    TempDir dir;
    const auto log = dir / "coldelta";
    auto wal = *columnar::ColumnWal::open(dir.path());
    ASSERT_TRUE(wal->append_synced(first));
    const std::string before = read_file(log);
    columnar::WalResult<void> appended;
    {
      AppendAfterWrite other(log, theirs, 0);
      // Spread a piece at a time behind its head: more pieces were to come when the split was
      // found, so the frame states a length that runs past the end of the file.
      appended = wal->append_snapshot_synced(sheet, 0, std::vector<uint8_t>(3 << 20, 0x5A));
    }
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), columnar::ColumnError::Kind::WalIo);
    EXPECT_THAT(appended.error().message(),
                HasSubstr(fmt::format("columnar wal io at {}: another program wrote to this log "
                                      "while this process was writing the frame at offset {}",
                                      log.string(), before.size())));
    EXPECT_THAT(appended.error().message(),
                HasSubstr(fmt::format("the frame's head at offset {} now states an empty frame",
                                      before.size())));
    std::string after = read_file(log);
    EXPECT_EQ(after.substr(0, before.size() + 8), before + kMarkedHead);
    EXPECT_NE(after.find(theirs, before.size()), std::string::npos);
    EXPECT_EQ(wal->end_offset(), before.size());
    EXPECT_FALSE(wal->append_synced(first));
    EXPECT_EQ(read_file(log), after);
    wal.reset();

    append_as_another_program(log, later);
    after += later;
    auto reopened = columnar::ColumnWal::open(dir.path());
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().kind(), columnar::ColumnError::Kind::WalCorruption);
    EXPECT_THAT(reopened.error().message(), HasSubstr(fmt::format("crc mismatch at offset {}: {}",
                                                                  before.size(), kMarkedDetail)));
    EXPECT_FALSE(columnar::wal::replay(log));
    EXPECT_EQ(read_file(log), after);
  }
}

// The record log appends each record in one piece; a piece that goes out in several writes (as
// short writes send it) with another program's record between them is split the same way: the
// append stops, the record's head is marked, and the next replay refuses the log with nothing cut.
TEST(LogWriterLogsTest, ARecordSplitByAnotherProgramIsRefusedAndKept) {
  const std::string theirs = fx::frame(fx::put_record(fx::metadata_key("n", "theirs"), "v"));
  for (const std::string& later : later_appends(theirs)) {
    SCOPED_TRACE(later.size());
    TempDir dir;
    const auto log = dir / "wal.bin";
    auto writer = *store::WalWriter::open(log);
    ASSERT_TRUE(writer->append(store::WalCheckpoint{"first", 1}));
    ASSERT_TRUE(writer->sync());
    const std::string before = read_file(log);
    store::StoreResult<void> appended;
    {
      AppendAfterWrite other(log, theirs, 0, 12);
      // Most of the record was still to come: it states a length that runs past the end.
      appended = writer->append(store::WalCheckpoint{std::string(400, 'c'), 2});
    }
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), store::StoreError::Kind::Io);
    EXPECT_THAT(appended.error().message(),
                HasSubstr(fmt::format("io error at {}: another program wrote to this log while "
                                      "this process was writing the record at offset {}",
                                      log.string(), before.size())));
    EXPECT_THAT(appended.error().message(),
                HasSubstr(fmt::format("the record's head at offset {} now states an empty record",
                                      before.size())));
    EXPECT_TRUE(writer->in_doubt());
    EXPECT_FALSE(writer->sync());
    writer.reset();
    std::string after = read_file(log);
    EXPECT_EQ(after.substr(0, before.size() + 8), before + kMarkedHead);
    EXPECT_EQ(after.substr(before.size() + 12, theirs.size()), theirs);

    append_as_another_program(log, later);
    after += later;
    auto records = store::wal::replay(log);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().kind(), store::StoreError::Kind::Corruption);
    EXPECT_THAT(records.error().message(), HasSubstr(fmt::format("crc mismatch at offset {}: {}",
                                                                 before.size(), kMarkedDetail)));
    EXPECT_EQ(read_file(log), after);
  }
}

// A record another program appends right behind this writer's whole record leaves both whole:
// that append succeeds, the next one finds the other record in its way and stops, and replay
// applies all of them, cutting nothing.
TEST(LogWriterLogsTest, ARecordFollowedByAnotherProgramsStopsTheNextAppend) {
  TempDir dir;
  const auto log = dir / "wal.bin";
  auto writer = *store::WalWriter::open(log);
  const store::WalRecord mine = store::WalCheckpoint{"mine", 1};
  const std::string theirs = fx::frame(fx::put_record(fx::metadata_key("n", "theirs"), "v"));
  {
    AppendAfterWrite other(log, theirs, 0);
    ASSERT_TRUE(writer->append(mine));
  }
  auto next = writer->append(mine);
  ASSERT_FALSE(next);
  EXPECT_THAT(next.error().message(),
              HasSubstr("io error at " + log.string() +
                        ": another program wrote to this log while this process was writing "
                        "the record at offset"));
  EXPECT_THAT(next.error().message(), HasSubstr("bytes are whole frames"));
  EXPECT_TRUE(writer->in_doubt());
  EXPECT_FALSE(writer->sync());
  writer.reset();
  auto records = store::wal::replay(log);
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(records->size(), 3u);
  EXPECT_EQ(records->front(), mine);
  EXPECT_EQ(records->back(), mine);
}

}  // namespace
}  // namespace quorvex
