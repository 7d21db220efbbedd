// The program frame end to end: version, exit statuses, the error report, and which commands
// read the settings file before their handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_cli.hpp"
#include "support/store_fixture.hpp"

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
  r = run({"migrate", "process-columns", "drv_1"});
  EXPECT_THAT(r.err, StartsWith("Error: parse config at " + settings_path().string() + "\n"));
  EXPECT_EQ(server.requests().size(), 1u);  // the probe's alone
}

TEST_F(CliTest, LogFilterFallsBackToWarnAndNoColour) {
  set_env("QUORVEX_LOG", "bogus=level=x");
  auto r = run({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
}

// The log layer through `store check` on a log with a torn tail: one warning ("torn tail") and
// one info event ("store opened").
TEST_F(CliTest, LogFilterAndColourFromTheEnvironment) {
  store_fixture::DataDir data;
  data.root = cwd() / "data";
  std::string torn = store_fixture::frame(store_fixture::put_record("k", "v"));
  data.write_wal(torn.substr(0, torn.size() - 2));
  const std::string warn = " WARN quorvex_store::wal: WAL has torn tail";
  const std::string info = " INFO quorvex_store::memory: store opened";
  const std::string red_warn = "\x1b[33m WARN\x1b[0m quorvex_store::wal: WAL has torn tail";
  struct Case {
    std::optional<std::string> filter;
    std::optional<std::string> no_color;
    std::vector<std::string> want;  // pieces of the lines written, in order
  };
  const Case cases[] = {
      {std::nullopt, "1", {warn}},
      {"info", "1", {warn, info}},
      {std::nullopt, std::nullopt, {red_warn}},  // colour even though stderr is a pipe
      {std::nullopt, "", {red_warn}},
      {std::nullopt, "\xff", {red_warn}},  // not UTF-8: as if unset
      {"error,quorvex_store::memory=info", "1", {info}},
      {"quorvex_other=info", "1", {}},
      {"error", "1", {}},
      {"off", "1", {}},
      {"verbose", "1", {warn}},  // neither a level nor target=level: back to "warn"
      {"info,quorvex_store=loud", "1", {warn}},
      {"\xffinfo", "1", {warn}},
  };
  for (const auto& c : cases) {
    if (c.filter) {
      set_env("QUORVEX_LOG", *c.filter);
    } else {
      unset_env("QUORVEX_LOG");
    }
    if (c.no_color) {
      set_env("NO_COLOR", *c.no_color);
    } else {
      unset_env("NO_COLOR");
    }
    data.write_wal(torn.substr(0, torn.size() - 2));  // each run heals the tail
    auto r = run({"store", "check", "--data-dir", "data"});
    ASSERT_EQ(r.status, 0) << r;
    std::string label = c.filter.value_or("(unset)") + " / " + c.no_color.value_or("(unset)");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), std::ssize(c.want)) << label << r;
    size_t at = 0;
    for (const auto& piece : c.want) {
      at = r.err.find(piece, at);
      EXPECT_NE(at, std::string::npos) << label << " wants " << piece << "\n" << r;
    }
    if (c.no_color == "1") {
      EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << label;
    }
  }
}

TEST_F(CliTest, OutputThatCannotBeWrittenFailsTheCommand) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  server.on("GET", "/healthz", Reply::text("fine", 200));
  set_stdout_file("/dev/full");
  auto r = run({"healthz", "--url", server.url()});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: write standard output\n\nCaused by:\n    No space left on device\n");
}

}  // namespace
}  // namespace quorvex::testing
