// Publishing the migrate manifest: a terminating signal that lands while the new manifest is being
// written leaves the earlier manifest and nothing beside it.
#include "cli/commands/columnar_manifest.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::cli::commands::columnar {
namespace {

namespace stdfs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ColumnarManifestTest, AnInterruptWhilePublishingLeavesNoTemporary) {
  TempDir dir;
  const stdfs::path manifest = dir / std::string(kManifestFile);
  write_file(manifest, "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    pid_t pid = ::fork();
    if (pid == 0) {
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      // The signal arrives while the temporary holds part of the new manifest.
      platform::fs::write_fault_for_test = [sig] {
        ::raise(sig);
        return 0;
      };
      (void)publish_manifest(manifest, R"({"version":1,"completed":[]})");
      ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir.path()))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{std::string(kManifestFile)});
    EXPECT_EQ(read_file(manifest), "old");
  }
}

}  // namespace
}  // namespace quorvex::cli::commands::columnar
