// Session refresh end to end: renewed when due, left alone otherwise, silent on every failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/time.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

// Gives the RFC 3339 text for a moment relative to the system clock at the time of the call; a
// negative number gives a time already past.
std::string in_seconds(int64_t secs) {
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return platform::format_rfc3339_micros(now + secs * 1'000'000);
}

class RefreshTest : public CliTest {
 protected:
  // By default the refresh succeeds and /v1/auth/me answers, so a test overrides only the reply it
  // is about.
  RefreshTest() {
    server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
    server.on("POST", "/v1/auth:refresh",
              Reply::json(R"({"accessToken":"ses_new","expiresAt":"2031-01-01T00:00:00Z",)"
                          R"("userId":"usr_new"})"));
  }
  // Writes the settings on one line. A renewed file is written indented, so comparing the text
  // shows whether the file was rewritten at all, even with equal values.
  std::string settings(const std::string& token, const std::string& expires,
                       const std::string& url_suffix = "") {
    return R"({"url":")" + server.url() + url_suffix + R"(","token":")" + token +
           R"(","workspace":"ws_1","userId":"usr_old","expiresAt":")" + expires + R"("})";
  }
  // Runs a refreshing command that needs nothing else.
  RunResult command() { return run({"whoami", "--url", server.url(), "--token", "flag"}); }
  size_t refreshes() const { return server.requests_to("POST", "/v1/auth:refresh").size(); }
};

TEST_F(RefreshTest, RenewsASessionThatIsDue) {
  // Ten minutes left counts as due. The two slashes after the address must not reach the request
  // path, yet they have to survive in the rewritten file.
  write_settings(settings("ses_old", in_seconds(600), "//"));
  auto r = command();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  auto reqs = server.requests_to("POST", "/v1/auth:refresh");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/auth:refresh");
  // The refresh uses the stored session token, not the one given by --token.
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer ses_old");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].has_header("x-quorvex-task"));
  // The rewritten file keeps the fields in this order, not sorted, and leaves the address and
  // workspace as they were.
  EXPECT_EQ(read_settings(), "{\n  \"url\": \"" + server.url() +
                                 "//\",\n  \"token\": \"ses_new\",\n  \"workspace\": \"ws_1\",\n"
                                 "  \"userId\": \"usr_new\",\n  \"expiresAt\": "
                                 "\"2031-01-01T00:00:00Z\"\n}");
  // The command itself ran after the refresh, with its own flag token.
  EXPECT_EQ(server.requests_to("GET", "/v1/auth/me").at(0).header("authorization"), "Bearer flag");
}

TEST_F(RefreshTest, NonStringUserIdKeepsTheOldOne) {
  server.on(
      "POST", "/v1/auth:refresh",
      Reply::json(R"({"accessToken":"ses_new","expiresAt":"2031-01-01T00:00:00Z","userId":5})"));
  write_settings(settings("ses_old", in_seconds(60)));
  ASSERT_EQ(command().status, 0);
  // The userId is optional in the answer: a number there is ignored, and the new token is still
  // stored.
  EXPECT_THAT(read_settings(), ::testing::HasSubstr("\"userId\": \"usr_old\""));
  EXPECT_THAT(read_settings(), ::testing::HasSubstr("\"token\": \"ses_new\""));
}

TEST_F(RefreshTest, NotDue) {
  // In turn: 31 minutes left is too early, a session already expired is not renewed, an unreadable
  // expiry is skipped, and a token that starts with `key_` is left alone although it would be due.
  const std::pair<std::string, std::string> cases[] = {
      {"ses_old", in_seconds(31 * 60)},
      {"ses_old", in_seconds(-60)},
      {"ses_old", "tomorrow"},
      {"key_old", in_seconds(60)},
  };
  for (const auto& [token, expires] : cases) {
    std::string before = settings(token, expires);
    write_settings(before);
    auto r = command();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_settings(), before) << expires;
  }
  EXPECT_EQ(refreshes(), 0u);
}

TEST_F(RefreshTest, EnvironmentTokenSkipsUnlessBlank) {
  write_settings(settings("ses_old", in_seconds(60)));
  set_env("QUORVEX_TOKEN", "env");
  ASSERT_EQ(command().status, 0);
  EXPECT_EQ(refreshes(), 0u);
  // A variable holding only blanks counts as unset, so the same settings that were skipped a
  // moment ago are now renewed.
  set_env("QUORVEX_TOKEN", " \t");
  ASSERT_EQ(command().status, 0);
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(RefreshTest, FailuresLeaveTheFileAlone) {
  // Besides the refusal and the text that is not JSON, a new token without a usable expiresAt is
  // rejected too: the token and its expiry are stored together or not at all.
  const Reply replies[] = {
      Reply::json(R"({"error":"expired"})", 401),
      Reply::json(R"({"accessToken":"ses_new"})"),
      Reply::json(R"({"accessToken":"ses_new","expiresAt":7})"),
      Reply::text("not json", 200),
  };
  std::string before = settings("ses_old", in_seconds(60));
  for (const auto& reply : replies) {
    server.on("POST", "/v1/auth:refresh", reply);
    write_settings(before);
    auto r = command();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_settings(), before) << reply.body;
  }
  // One attempt for each reply. Without this check the unchanged file could simply mean that no
  // refresh was tried.
  EXPECT_EQ(refreshes(), 4u);
}

TEST_F(RefreshTest, UnreachableServerIsIgnored) {
  std::string url;
  {
    // The server is destroyed at the end of the block, which leaves an address that nothing is
    // expected to answer.
    FakeServer gone;
    url = gone.url();
  }
  std::string before =
      R"({"url":")" + url + R"(","token":"ses_old","expiresAt":")" + in_seconds(60) + R"("})";
  // The command's own --url points at the live fake server, so it can succeed while the refresh
  // goes to the stored address and fails.
  write_settings(before);
  auto r = command();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_settings(), before);
}

TEST_F(RefreshTest, SkippedBeforeHealthz) {
  // The session is due, so it is the choice of command that prevents the refresh.
  write_settings(settings("ses_old", in_seconds(60)));
  server.on("GET", "/healthz", Reply::text("ok", 200));
  ASSERT_EQ(run({"healthz", "--url", server.url()}).status, 0);
  EXPECT_EQ(refreshes(), 0u);
}

}  // namespace
}  // namespace quorvex::testing
