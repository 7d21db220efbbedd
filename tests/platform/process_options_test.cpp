/*
 * Runs real commands to check how run applies a working directory and discards output.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform::process {
namespace {

TEST(ProcessOptions, WorkingDirectoryAndDiscardedOutput) {
  testing::TempDir dir;
  RunOptions in_dir;
  in_dir.working_dir = dir.path();
  auto pwd = run({"sh", "-c", "pwd; echo note > made-here"}, in_dir);
  ASSERT_TRUE(pwd);
  // The temp path may contain symlinks, which the child's pwd resolves.
  EXPECT_EQ(pwd->output, std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "made-here"));

  RunOptions quiet;
  quiet.discard_output = true;
  auto silent = run({"sh", "-c", "echo lost; exit 4"}, quiet);
  ASSERT_TRUE(silent);
  // Exit 4 still yields a result, only without text.
  EXPECT_EQ(silent->output, "");
  EXPECT_FALSE(silent->success());

  RunOptions missing;
  missing.working_dir = dir / "absent";
  // The command itself would succeed, so the error comes from the absent directory.
  EXPECT_FALSE(run({"true"}, missing));
}

}  // namespace
}  // namespace quorvex::platform::process
