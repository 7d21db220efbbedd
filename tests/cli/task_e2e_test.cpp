// `task start` and `task close` refuse a binding they could not then write before they ask the
// server to make or close a task: a task made on the server must never be left unrecorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 4242;

class TaskBindingTest : public CliTest {
 protected:
  // Runs `task ...` as uid 65534 in `dir`, with a home of that user's.
  RunResult task_as_nobody(const fs::path& dir, std::vector<std::string> args) {
    fs::create_directories(cwd() / "home");
    EXPECT_EQ(::chown((cwd() / "home").c_str(), kNobody, kNobody), 0);
    fs::permissions(cwd(), fs::perms(0711));
    std::vector<std::string> full = {"task"};
    full.insert(full.end(), args.begin(), args.end());
    for (const char* a : {"--url", "", "--token", "tok", "--workspace", "ws_1"}) full.push_back(a);
    full[full.size() - 5] = server.url();
    return run_as_nobody(dir, cwd() / "home", full);
  }
};

TEST_F(TaskBindingTest, ABindingThatCannotBeWrittenIsRefusedBeforeTheTaskIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  server.on("POST", "/v1/workspaces/ws_1/tasks", Reply::json(R"({"id":"task_1"})", 201));
  server.on("POST", "/v1/workspaces/ws_1/tasks/task_1/close", Reply::json(R"({"id":"task_1"})"));
  const fs::path shared = cwd() / "shared";
  const fs::path own = cwd() / "own";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    fs::path dir;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"another user's link at .quorvex in a shared directory",
       [&] {
         fs::create_directory(shared);
         fs::permissions(shared, fs::perms(01777));
         write_file(cwd() / "home/private", "mine");
         ASSERT_EQ(::chown((cwd() / "home/private").c_str(), kNobody, kNobody), 0);
         fs::create_symlink(cwd() / "home/private", shared / ".quorvex");
         ASSERT_EQ(::lchown((shared / ".quorvex").c_str(), kOther, kOther), 0);
       },
       shared,
       {"start", "--intent", "i"},
       "Error: write .quorvex\n\nCaused by:\n    .quorvex belongs to another user (uid 4242); it "
       "is neither written through nor replaced\n"},
      {"the directory owner's binding in a shared directory",
       [&] {
         fs::create_directory(shared);
         fs::permissions(shared, fs::perms(01777));
         write_file(shared / ".quorvex", R"({"workspace":"ws_1"})");
         fs::permissions(shared / ".quorvex", fs::perms(0666));
       },
       shared,
       {"start", "--intent", "i"},
       "Error: write .quorvex\n\nCaused by:\n    .quorvex belongs to another user (uid 0); it is "
       "neither written through nor replaced\n"},
      {"the user's own write-protected binding, at start",
       [&] {
         fs::create_directory(own);
         ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
         write_file(own / ".quorvex", R"({"workspace":"ws_1"})");
         ASSERT_EQ(::chown((own / ".quorvex").c_str(), kNobody, kNobody), 0);
         fs::permissions(own / ".quorvex", fs::perms(0444));
       },
       own,
       {"start", "--intent", "i"},
       "Error: write " + (own / ".quorvex").string() + "\n\nCaused by:\n    " +
           (own / ".quorvex").string() + " is write-protected\n"},
      {"the user's own write-protected binding, at close",
       [&] {
         fs::create_directory(own);
         ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
         write_file(own / ".quorvex", R"({"workspace":"ws_1","task":"task_1"})");
         ASSERT_EQ(::chown((own / ".quorvex").c_str(), kNobody, kNobody), 0);
         fs::permissions(own / ".quorvex", fs::perms(0444));
       },
       own,
       {"close"},
       "Error: write " + (own / ".quorvex").string() + "\n\nCaused by:\n    " +
           (own / ".quorvex").string() + " is write-protected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = task_as_nobody(c.dir, c.args);
    EXPECT_EQ(r.status, 1) << r;
    // A binding the search skipped is named in a warning first.
    EXPECT_THAT(r.err, ::testing::EndsWith(c.error));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server.requests().empty());
    if (fs::exists(cwd() / "home/private")) {
      EXPECT_EQ(read_file(cwd() / "home/private"), "mine");
    }
    fs::remove_all(shared);
    fs::remove_all(own);
  }
  // The user's own writable binding: the task is made and bound.
  fs::create_directory(own);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  auto r = task_as_nobody(own, {"start", "--intent", "i"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_file(own / ".quorvex"), "{\n  \"task\": \"task_1\"\n}");
}

}  // namespace
}  // namespace quorvex::testing
