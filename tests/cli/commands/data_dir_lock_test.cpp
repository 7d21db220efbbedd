// An operator command on a data directory whose `flock` needs a descriptor open for writing (NFS):
// the command holds the directory through its lock file, without a warning, and a second command
// meanwhile is refused as busy before it reads or changes anything.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/commands/store.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::cli::commands {
namespace {

namespace fx = testing::store_fixture;
namespace fs = std::filesystem;

struct Run {
  platform::Result<void> result;
  std::string out;
  std::string err;
};

Run store_check(const fs::path& data_dir) {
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
  auto run = store_check(data_.root);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, ::testing::StartsWith("ok: store opens cleanly\n"));
  EXPECT_TRUE(fs::is_regular_file(data_.root / std::string(platform::fs::kDirectoryLockFile)));
  // Released at its end: the next command holds it in turn.
  auto next = store_check(data_.root);
  ASSERT_TRUE(next.result) << next.result.error().message();
  EXPECT_EQ(next.err, "");
}

TEST_F(DataDirLockTest, ASecondCommandIsRefusedWhileTheFirstHoldsTheLockFile) {
  auto first = platform::fs::lock_directory(data_.root);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->held);
  auto second = store_check(data_.root);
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
