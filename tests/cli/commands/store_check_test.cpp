#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/commands/store.hpp"
#include "platform/frame.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::cli::commands {
namespace {

namespace fx = testing::store_fixture;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Run {
  platform::Result<void> result;
  std::string out;
  std::string err;
};

Run check(const fs::path& data_dir) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  platform::log::set_filter("warn");
  ::testing::internal::CaptureStderr();
  auto result = run_store_check(data_dir, out);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return {std::move(result), std::move(text), std::move(err)};
}

std::string report(const fs::path& dir, uint64_t keys, uint64_t bytes) {
  return fmt::format(
      "ok: store opens cleanly\n  data_dir  = {}\n  num_keys  = {}\n  wal_bytes = {}\n",
      dir.string(), keys, bytes);
}

class StoreCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { data_.root = dir_ / "data"; }
  testing::TempDir dir_;
  fx::DataDir data_;
};

TEST_F(StoreCheckTest, MissingDirectoryFailsAndCreatesNothing) {
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().chain(),
            std::vector<std::string>{
                fmt::format("data directory `{}` does not exist", data_.root.string())});
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(data_.root));
}

TEST_F(StoreCheckTest, EmptyDirectoryReportsZeroAndLaysOutTheStore) {
  fs::create_directories(data_.root);
  auto run = check(data_.root);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, report(data_.root, 0, 0));
  EXPECT_TRUE(fs::is_directory(data_.oss()));
  EXPECT_TRUE(fs::is_regular_file(data_.wal_file()));
  EXPECT_EQ(fs::file_size(data_.wal_file()), 0u);
}

TEST_F(StoreCheckTest, RelativePathIsPrintedUnchanged) {
  fs::create_directories(data_.root);
  auto cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto run = check("data");
  fs::current_path(cwd);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.out, report("data", 0, 0));
}

TEST_F(StoreCheckTest, CountsSnapshotAndLogKeysAndAgainTheSame) {
  std::string data =
      fx::zstd(fx::sheet_blob(fx::kSheetA, {{"entries", "e1", "a"}, {"entries", "e2", "b"}}));
  data_.write_object("snap/s1.zst", data);
  data_.write_object(
      "manifest-0001.json",
      fx::manifest_json(
          "s1", {fx::file_entry_json("snap/s1.zst", data, fx::sheet_kind_json(fx::kSheetA))}));
  std::string log = fx::frame(fx::put_record(fx::metadata_key("sheets", "x"), "v")) +
                    fx::frame(fx::delete_record(fx::sheet_key(fx::kSheetA, "entries", "e1")));
  data_.write_wal(log);
  auto first = check(data_.root);
  ASSERT_TRUE(first.result) << first.result.error().message();
  EXPECT_EQ(first.out, report(data_.root, 2, log.size()));
  EXPECT_EQ(check(data_.root).out, first.out);
}

TEST_F(StoreCheckTest, TornPayloadWarnsAndReportsTheCutLength) {
  std::string good = fx::frame(fx::put_record(fx::metadata_key("n", "k"), "v"));
  std::string next = fx::frame(fx::checkpoint_record("c"));
  data_.write_wal(good + next.substr(0, next.size() - 1));
  auto run = check(data_.root);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.err, HasSubstr("WAL has torn tail; truncating"));
  EXPECT_EQ(run.out, report(data_.root, 1, good.size()));

  data_.write_wal(good + next.substr(0, 5));
  run = check(data_.root);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, report(data_.root, 1, good.size()));
}

// A data directory on a file system that locks nothing (ENOLCK) is not locked: one warning says
// so, and the check goes on.
TEST_F(StoreCheckTest, ADirectoryThatCannotBeLockedWarnsOnceAndIsChecked) {
  fs::create_directories(data_.root);
  platform::fs::lock_fault_for_test = [] { return ENOLCK; };
  auto run = check(data_.root);
  platform::fs::lock_fault_for_test = nullptr;
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, report(data_.root, 0, 0));
  EXPECT_EQ(run.err, fmt::format("warning: data directory `{}` is not locked: its file system "
                                 "refused the lock (No locks available (os error 37)); another "
                                 "quorvex command could work on it at the same time\n",
                                 data_.root.string()));
}

// A log that another program (a server left running) appends to while the check reads it stops
// the check: nothing is cut or appended, only the other program's bytes are added.
TEST_F(StoreCheckTest, ALogThatGrowsWhileReadStopsTheCheck) {
  const std::string good = fx::frame(fx::put_record(fx::metadata_key("n", "k"), "v"));
  const std::string next = fx::frame(fx::checkpoint_record("c"));
  const std::string read = good + next.substr(0, next.size() - 1);
  const std::string more = next.substr(next.size() - 1) + good;
  data_.write_wal(read);
  platform::frame::before_tail_cut_for_test = [&] {
    int fd = ::open(data_.wal_file().c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
  };
  auto run = check(data_.root);
  platform::frame::before_tail_cut_for_test = nullptr;
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().chain(),
            (std::vector<std::string>{
                "open memory store",
                fmt::format("io error at {}: the log changed while it was read: another program "
                            "(a running server, say) may be writing it; nothing was cut or "
                            "appended",
                            data_.wal_file().string()),
                "the log changed while it was read: another program (a running server, say) may "
                "be writing it; nothing was cut or appended"}));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::read_file(data_.wal_file()), read + more);
}

TEST_F(StoreCheckTest, RegularFileFailsToOpenTheBackend) {
  testing::write_file(data_.root, "not a directory");
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  const auto& chain = run.result.error().chain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "open local backend");
  EXPECT_EQ(chain[1], fmt::format("io error at {}: {}", data_.oss().string(), chain[2]));
  EXPECT_EQ(run.out, "");
}

TEST_F(StoreCheckTest, CorruptLogFailsToOpenTheStore) {
  std::string a = fx::frame(fx::checkpoint_record("a"));
  std::string b = fx::frame(fx::checkpoint_record("b"));
  uint32_t stored = fx::crc(b.substr(8));
  b[10] = 'c';
  data_.write_wal(a + b);
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(
      run.result.error().chain(),
      (std::vector<std::string>{
          "open memory store",
          fmt::format("corrupt wal at {}: crc mismatch at offset {}: expected {:08x}, got {:08x}",
                      data_.wal_file().string(), a.size(), stored, fx::crc(b.substr(8)))}));
  EXPECT_EQ(run.out, "");
}

TEST_F(StoreCheckTest, MissingSnapshotFileFailsToOpenTheStore) {
  data_.write_object(
      "manifest-1",
      fx::manifest_json("s", {fx::file_entry_json("gone.zst", "", fx::metadata_kind_json())}));
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(
      run.result.error().chain(),
      (std::vector<std::string>{
          "open memory store",
          "snapshot inconsistent: manifest references gone.zst but it's missing from backend"}));
}

// An operator command on a data directory whose `flock` needs a descriptor open for writing (NFS):
// the command holds the directory through its lock file, without a warning, and a second command
// meanwhile is refused as busy before it reads or changes anything.
class DataDirLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.root = dir_ / "data";
    fs::create_directories(data_.root);
    platform::fs::lock_fault_for_test = [] { return EBADF; };
  }
  void TearDown() override { platform::fs::lock_fault_for_test = nullptr; }

  testing::TempDir dir_;
  fx::DataDir data_;
};

TEST_F(DataDirLockTest, ACommandHoldsTheDirectoryThroughItsLockFile) {
  auto run = check(data_.root);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, ::testing::StartsWith("ok: store opens cleanly\n"));
  EXPECT_TRUE(fs::is_regular_file(data_.root / std::string(platform::fs::kDirectoryLockFile)));
  // Released at its end: the next command holds it in turn.
  auto next = check(data_.root);
  ASSERT_TRUE(next.result) << next.result.error().message();
  EXPECT_EQ(next.err, "");
}

TEST_F(DataDirLockTest, ASecondCommandIsRefusedWhileTheFirstHoldsTheLockFile) {
  auto first = platform::fs::lock_directory(data_.root);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->held);
  auto second = check(data_.root);
  ASSERT_FALSE(second.result);
  EXPECT_EQ(second.result.error().message(),
            fmt::format("data directory `{}` is busy: another quorvex command is working on it; "
                        "run this one once that one has finished",
                        data_.root.string()));
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  // Refused before the store was opened: nothing was made in the directory.
  EXPECT_FALSE(fs::exists(data_.wal_dir()));
  EXPECT_FALSE(fs::exists(data_.oss()));
}

}  // namespace
}  // namespace quorvex::cli::commands
