// The record log's writer under a failing disk and beside another writer: a failed append or sync
// takes back only this process's own bytes, and says when it could not.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/fs.hpp"
#include "store/wal.hpp"
#include "support/file_size_cap.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::store {
namespace {

namespace fx = testing::store_fixture;
using testing::FileSizeCap;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Another process's writer of the same log: its own open description, appending and syncing.
void append_as_another_writer(const std::filesystem::path& log, const std::string& bytes) {
  platform::fs::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::fsync(fd.get()), 0);
}

// Faults of the disk under the log for one test; each hook fails its first `n` calls.
struct Faults {
  static std::function<int()> first(int n, int code) {
    return [n, code]() mutable { return n-- > 0 ? code : 0; };
  }
  Faults(int syncs, int truncates) {
    if (syncs > 0) platform::fs::sync_fault_for_test = first(syncs, EIO);
    if (truncates > 0) platform::fs::truncate_fault_for_test = first(truncates, EIO);
  }
  ~Faults() {
    platform::fs::sync_fault_for_test = nullptr;
    platform::fs::truncate_fault_for_test = nullptr;
  }
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;
};

const WalRecord kFirst = WalCheckpoint{"first", 1};
const WalRecord kMine = WalPut{StoreKey::metadata("n", "mine"), Bytes(200, 'm'), 2};
const std::string kTheirs = fx::frame(fx::put_record(fx::metadata_key("n", "theirs"), "synced"));

// A full disk part-way through an append: its bytes are cut back only while the log ends where
// they end. A record that another writer appended and synced since this writer's last append
// stays, and the writer says it cut nothing, marks its unfinished record and refuses to go on.
TEST(WalWriterOwnBytesTest, AFailedAppendNeverCutsAnotherWritersRecord) {
  for (bool other_writer : {false, true}) {
    SCOPED_TRACE(other_writer);
    TempDir dir;
    const auto log = dir / "wal.bin";
    auto writer = *WalWriter::open(log);
    ASSERT_TRUE(writer->append(kFirst));
    ASSERT_TRUE(writer->sync());
    const uint64_t mine_start = writer->size_bytes();
    if (other_writer) append_as_another_writer(log, kTheirs);
    const uint64_t before = std::filesystem::file_size(log);

    StoreResult<void> failed;
    {
      FileSizeCap cap(before + 12);  // 12 bytes of the record fit
      failed = writer->append(kMine);
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(writer->size_bytes(), mine_start);
    if (!other_writer) {
      EXPECT_THAT(failed.error().message(), HasSubstr("were cut off"));
      EXPECT_EQ(std::filesystem::file_size(log), before);
      EXPECT_FALSE(writer->in_doubt());
      ASSERT_TRUE(writer->append(WalCheckpoint{"third", 3}));
      EXPECT_EQ(*wal::replay(log), (std::vector<WalRecord>{kFirst, WalCheckpoint{"third", 3}}));
      continue;
    }
    // The record's first bytes landed behind the other writer's: found there, the append stops
    // before its next write, and the unfinished record's head is marked, so that no later open
    // cuts what the other writer appends behind it as part of a torn tail.
    EXPECT_THAT(failed.error().message(),
                HasSubstr(fmt::format("another program wrote to this log while this process was "
                                      "writing the record at offset {}",
                                      before)));
    EXPECT_THAT(failed.error().message(),
                HasSubstr(fmt::format("the record's head at offset {} now states an empty record",
                                      before)));
    EXPECT_EQ(std::filesystem::file_size(log), before + 12);
    EXPECT_TRUE(writer->in_doubt());
    EXPECT_FALSE(writer->append(WalCheckpoint{"third", 3}));
    // The other writer's record is whole; what follows it is this writer's torn record.
    const std::string after = read_file(log);
    EXPECT_EQ(after.substr(mine_start, kTheirs.size()), kTheirs);
    writer.reset();
    auto replayed = wal::replay(log);
    ASSERT_FALSE(replayed);
    EXPECT_THAT(replayed.error().message(),
                HasSubstr(fmt::format("crc mismatch at offset {}", before)));
    EXPECT_EQ(read_file(log), after);
  }
}

// A flush that fails after a record was written: the record is cut back off the log (and the cut
// synced), so the log holds what it held at the last sync and "left as it was" is true; when the
// cut cannot be made, or another writer appended meanwhile, the error says the record may or may
// not be in the log and that its next open may apply it.
TEST(WalWriterOwnBytesTest, AFailedSyncIsUndoneOrReportedAsUnknown) {
  struct Case {
    std::string name;
    int failing_syncs;
    int failing_truncates;
    bool other_writer;
    bool undone;
  };
  const Case cases[] = {
      {"undone", 1, 0, false, true},
      {"the cut fails", 1, 1, false, false},
      {"the cut's flush fails", 2, 0, false, false},
      {"another writer appended", 1, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto log = dir / "wal.bin";
    auto writer = *WalWriter::open(log);
    ASSERT_TRUE(writer->append(kFirst));
    ASSERT_TRUE(writer->sync());
    const std::string synced = read_file(log);
    ASSERT_TRUE(writer->append(kMine));
    if (c.other_writer) append_as_another_writer(log, kTheirs);
    StoreResult<void> failed;
    {
      Faults faults(c.failing_syncs, c.failing_truncates);
      failed = writer->sync();
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(writer->in_doubt(), !c.undone);
    // Nothing more is built on a log whose flush failed.
    EXPECT_FALSE(writer->append(WalCheckpoint{"later", 3}));
    EXPECT_FALSE(writer->sync());
    if (c.undone) {
      EXPECT_THAT(failed.error().message(),
                  HasSubstr("the records written since the last sync were cut off"));
      EXPECT_EQ(read_file(log), synced);
      EXPECT_EQ(writer->size_bytes(), synced.size());
    } else {
      EXPECT_THAT(failed.error().message(),
                  HasSubstr("may or may not be in the log, and its next open may apply them"));
    }
    if (c.other_writer) {
      EXPECT_THAT(read_file(log), ::testing::EndsWith(kTheirs));
    }
  }
}

}  // namespace
}  // namespace quorvex::store
