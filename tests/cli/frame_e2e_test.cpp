// The program frame end to end: version, exit statuses, the error report, not-yet-built
// commands, and which commands read the settings file before their handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(CliTest, VersionAndUsageStatuses) {
  auto r = run({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "quorvex 0.1.0-beta.2\n");
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"no-such-command"}).status, 2);
}

TEST_F(CliTest, CommandOfALaterIssueFailsClearly) {
  auto r = run({"table", "list"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: `quorvex table list` is not built yet\n");
}

TEST_F(CliTest, ReportWithoutCauses) {
  auto r = run({"whoami", "--url", server.url()});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: no token configured. Run `quorvex login --user-id <usr_...>` (dev) or "
            "`quorvex login --token <tok>`, or set QUORVEX_TOKEN.\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CliTest, ReportWithOneCause) {
  write_settings(R"({"url": 1})");
  auto r = run({"whoami", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: parse config at " + settings_path().string() +
                                "\n\nCaused by:\n    "));
  EXPECT_THAT(r.err, HasSubstr("struct Config"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;  // one cause, one line
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CliTest, HomeUnsetOrEmptyIsRefused) {
  unset_env("HOME");
  auto r = run({"whoami", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: cannot locate config: $HOME is not set (needed for "
            "~/.config/quorvex/config.json)\n");
  set_env("HOME", "");
  r = run({"workspace", "use", "ws_1"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: cannot locate config: $HOME is empty (needed for "
            "~/.config/quorvex/config.json)\n");
  EXPECT_FALSE(std::filesystem::exists(cwd() / ".config"));
}

TEST_F(CliTest, CommandsWithoutRefreshIgnoreABrokenSettingsFile) {
  write_settings("{ not json");
  server.on("GET", "/healthz", Reply::text("fine", 200));
  auto r = run({"healthz", "--url", server.url()});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "ok (" + server.url() + "/healthz)\n");
  // A refreshing command tolerates it too, until its own handler reads the file.
  r = run({"table", "list"});
  EXPECT_EQ(r.err, "Error: `quorvex table list` is not built yet\n");
}

TEST_F(CliTest, LogFilterFallsBackToWarnAndNoColour) {
  set_env("QUORVEX_LOG", "bogus=level=x");
  auto r = run({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quorvex::testing
