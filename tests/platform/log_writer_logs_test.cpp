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

// Appends `bytes` to `path` after piece `at` of the next append, once.
struct AppendAfterPiece {
  AppendAfterPiece(std::filesystem::path path, std::string bytes, size_t at) {
    platform::after_log_piece_for_test = [path = std::move(path), bytes = std::move(bytes), at,
                                          done = false](int, size_t piece) mutable {
      if (done || piece != at) return;
      done = true;
      append_as_another_program(path, bytes);
    };
  }
  ~AppendAfterPiece() { platform::after_log_piece_for_test = nullptr; }
  AppendAfterPiece(const AppendAfterPiece&) = delete;
  AppendAfterPiece& operator=(const AppendAfterPiece&) = delete;
};

// A snapshot goes out as its head and then pieces of its blob; another program's record lands
// between them. The append fails at once with the frame's offset, nothing is cut or synced after
// it, and the log, reopened, is refused as damaged rather than healed into a shorter one.
TEST(LogWriterLogsTest, ASnapshotSplitByAnotherProgramIsRefusedAndKept) {
  TempDir dir;
  const auto log = dir / "coldelta";
  const auto sheet = testing::datadir::sheet_id(1);
  const R first{R::SoftDelete{sheet, testing::datadir::entry_id(1), 1}};
  auto wal = *columnar::ColumnWal::open(dir.path());
  ASSERT_TRUE(wal->append_synced(first));
  const std::string before = read_file(log);
  const std::string theirs =
      testing::datadir::frame_of(R{R::SoftDelete{sheet, testing::datadir::entry_id(1), 2}});
  columnar::WalResult<void> appended;
  {
    AppendAfterPiece other(log, theirs, 0);
    appended = wal->append_snapshot_synced(sheet, 0, std::vector<uint8_t>(5000, 0x5A));
  }
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), columnar::ColumnError::Kind::WalIo);
  EXPECT_THAT(appended.error().message(),
              HasSubstr(fmt::format("columnar wal io at {}: another program wrote to this log "
                                    "while this process was writing the frame at offset {}",
                                    log.string(), before.size())));
  const std::string after = read_file(log);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_THAT(after, ::testing::EndsWith(theirs));
  EXPECT_EQ(wal->end_offset(), before.size());
  EXPECT_FALSE(wal->append_synced(first));
  EXPECT_EQ(read_file(log), after);
  wal.reset();

  auto reopened = columnar::ColumnWal::open(dir.path());
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().kind(), columnar::ColumnError::Kind::WalCorruption);
  EXPECT_EQ(read_file(log), after);
}

// The record log appends each record in one piece: another program's record found right after it
// stops the writer all the same (the next record would land behind the other one's), cutting
// nothing; the log then holds both whole records.
TEST(LogWriterLogsTest, ARecordFollowedByAnotherProgramsStopsTheWriter) {
  TempDir dir;
  const auto log = dir / "wal.bin";
  auto writer = *store::WalWriter::open(log);
  const store::WalRecord mine = store::WalCheckpoint{"mine", 1};
  const std::string theirs = fx::frame(fx::put_record(fx::metadata_key("n", "theirs"), "v"));
  store::StoreResult<void> appended;
  {
    AppendAfterPiece other(log, theirs, 0);
    appended = writer->append(mine);
  }
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), store::StoreError::Kind::Io);
  EXPECT_THAT(appended.error().message(),
              HasSubstr(fmt::format("io error at {}: another program wrote to this log while this "
                                    "process was writing the record at offset 0",
                                    log.string())));
  EXPECT_TRUE(writer->in_doubt());
  EXPECT_FALSE(writer->sync());
  EXPECT_FALSE(writer->append(mine));
  EXPECT_THAT(read_file(log), ::testing::EndsWith(theirs));
  writer.reset();
  auto records = store::wal::replay(log);
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(records->size(), 2u);
  EXPECT_EQ(records->front(), mine);
}

}  // namespace
}  // namespace quorvex
