// The column log's writer under a failing disk and beside another writer: a failed append or
// sync takes back only this process's own bytes (a snapshot streamed in pieces included), and
// says when it could not.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "coldelta_fixture.hpp"
#include "columnar/codec/codec.hpp"
#include "columnar/wal.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::columnar {
namespace {

using ::quorvex::testing::read_file;
using ::quorvex::testing::TempDir;
using ::testing::HasSubstr;
using namespace testing;
using R = ColumnWalRecord;

std::string frame_of(const ColumnWalRecord& r) {
  Bytes out;
  EXPECT_TRUE(codec::encode_record(r, out));
  return std::string(out.begin(), out.end());
}

ColumnWalRecord soft_delete(int64_t at) { return {R::SoftDelete{sheet(), entry(), at}}; }

const std::string kTheirs = "bytes another writer appended and synced";

void append_as_another_writer(const std::filesystem::path& log) {
  platform::fs::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::write(fd.get(), kTheirs.data(), kTheirs.size()),
            static_cast<ssize_t>(kTheirs.size()));
  ASSERT_EQ(::fsync(fd.get()), 0);
}

struct ClearHooks {
  ~ClearHooks() {
    platform::fs::write_fault_for_test = nullptr;
    platform::fs::sync_fault_for_test = nullptr;
    platform::fs::truncate_fault_for_test = nullptr;
  }
};

// A snapshot is written as a head and pieces; the disk fills after the head. Its bytes are cut
// back only while the log ends where they end: bytes another writer appended after the head (a
// second command streaming its own snapshot) stay, and the log refuses to go on.
TEST(ColumnWalOwnBytesTest, AFailedSnapshotNeverCutsAnotherWritersBytes) {
  for (bool other_writer : {false, true}) {
    SCOPED_TRACE(other_writer);
    TempDir dir;
    const auto log = dir / "coldelta";
    auto wal = *ColumnWal::open(dir.path());
    ASSERT_TRUE(wal->append_synced(soft_delete(1)));
    const std::string before = read_file(log);
    ClearHooks clear;
    int writes = 0;
    platform::fs::write_fault_for_test = [&] {
      if (++writes == 1) return 0;  // the head goes out
      if (other_writer) append_as_another_writer(log);
      return ENOSPC;
    };
    auto failed = wal->append_snapshot_synced(sheet(), 0, Bytes(3000, 0x5A));
    platform::fs::write_fault_for_test = nullptr;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ColumnError::Kind::WalIo);
    EXPECT_EQ(wal->end_offset(), before.size());
    if (!other_writer) {
      EXPECT_THAT(failed.error().message(), HasSubstr("the partial frame's bytes were cut off"));
      EXPECT_EQ(read_file(log), before);
      ASSERT_TRUE(wal->append_synced(soft_delete(2)));
      EXPECT_EQ(*wal->replay_sheet(sheet()), (std::vector{soft_delete(1), soft_delete(2)}));
      continue;
    }
    EXPECT_THAT(failed.error().message(), HasSubstr("were not cut off"));
    // The unfinished frame's head is marked: every later open refuses the log there, whatever
    // the other writer appends, rather than cut its bytes as part of a torn tail.
    EXPECT_THAT(failed.error().message(),
                HasSubstr(fmt::format("the frame's head at offset {} now states an empty frame",
                                      before.size())));
    const std::string after = read_file(log);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_THAT(after, ::testing::EndsWith(kTheirs));
    EXPECT_FALSE(wal->append(soft_delete(2)));
    wal.reset();
    auto reopened = ColumnWal::open(dir.path());
    ASSERT_FALSE(reopened);
    EXPECT_THAT(reopened.error().message(),
                HasSubstr(fmt::format("crc mismatch at offset {}", before.size())));
    EXPECT_EQ(read_file(log), after);
  }
}

// A flush that fails after frames were written takes them back (the file, the end offset and
// the index), so the log is what it was at the last sync; a cut that cannot be made says the
// frames may remain. Either way nothing more is appended.
TEST(ColumnWalOwnBytesTest, AFailedSyncIsUndoneOrReportedAsUnknown) {
  for (bool cut_fails : {false, true}) {
    SCOPED_TRACE(cut_fails);
    TempDir dir;
    const auto log = dir / "coldelta";
    auto wal = *ColumnWal::open(dir.path());
    ASSERT_TRUE(wal->append_synced(soft_delete(1)));
    ASSERT_TRUE(wal->replay_sheet(sheet()));  // the index is built and kept current
    const std::string synced = read_file(log);
    ClearHooks clear;
    int syncs = 0;
    platform::fs::sync_fault_for_test = [&] { return ++syncs == 1 ? EIO : 0; };
    if (cut_fails) platform::fs::truncate_fault_for_test = [] { return EIO; };
    int observed = 0;
    wal->set_observer([&](std::span<const ColumnWalRecord>) { ++observed; });
    auto failed = wal->append_batch(std::vector{soft_delete(2), soft_delete(3)});
    platform::fs::sync_fault_for_test = nullptr;
    platform::fs::truncate_fault_for_test = nullptr;
    ASSERT_FALSE(failed);
    EXPECT_EQ(observed, 0);
    EXPECT_FALSE(wal->append_synced(soft_delete(4)));
    if (cut_fails) {
      EXPECT_THAT(failed.error().message(), HasSubstr("may or may not be in the log"));
      EXPECT_EQ(read_file(log).size(),
                synced.size() + frame_of(soft_delete(2)).size() + frame_of(soft_delete(3)).size());
      continue;
    }
    EXPECT_THAT(failed.error().message(),
                HasSubstr("the frames written since the last sync were cut off"));
    EXPECT_EQ(read_file(log), synced);
    EXPECT_EQ(wal->end_offset(), synced.size());
    EXPECT_EQ(*wal->replay_sheet(sheet()), std::vector{soft_delete(1)});
  }
}

}  // namespace
}  // namespace quorvex::columnar
