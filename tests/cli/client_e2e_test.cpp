// The API client end to end through `whoami`: headers, the task header rule, token checks, and
// the exact failure texts for statuses, bad answers, refused connections and time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the `whoami` command against a fake server and checks exit status, output streams and the
// requests that arrived. The fixture's helper passes the server's address with a trailing slash,
// so tests using it also depend on that slash being dropped before the path is joined. Tests plant
// settings, a binding file or environment variables, run the command, then compare recorded
// requests by index, in the order the runs were made. Where nothing may be sent, the request list
// must be empty.
class ClientTest : public CliTest {
 protected:
  RunResult whoami(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"whoami", "--url", server.url() + "/"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  std::string me_url() const { return server.url() + "/v1/auth/me"; }
};

TEST_F(ClientTest, SendsBearerAndPrintsPrincipal) {
  // The settings also hold a URL that leads nowhere, so success shows that the `--url` flag won
  // while the token still came from the file.
  write_settings(R"({"token":"settings-token","url":"http://unused.invalid"})");
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user","userId":"usr_1","x":2})"));
  auto r = whoami();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "kind=user userId=usr_1\n");
  EXPECT_EQ(r.err, "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/auth/me");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer settings-token");
  EXPECT_FALSE(reqs[0].has_header("x-quorvex-task"));
  EXPECT_FALSE(reqs[0].has_header("user-agent"));
}

TEST_F(ClientTest, PrintsWhatTheAnswerHolds) {
  // A missing `kind` prints as `?`, even when the answer is an array or null; a `userId` that is
  // not a string, like 7, is left out.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"userId":"usr_1"})", "kind=? userId=usr_1\n"},
      {R"({"kind":"apiKey","userId":7})", "kind=apiKey\n"},
      {R"([1,2])", "kind=?\n"},
      {"", "kind=?\n"},  // empty body is null
  };
  for (const auto& [body, want] : cases) {
    server.on("GET", "/v1/auth/me", Reply::json(body));
    auto r = whoami({"--token", "t"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, want) << body;
  }
}

TEST_F(ClientTest, TaskHeaderRule) {
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
  write_binding(R"({"task":"task_binding"})");
  ASSERT_EQ(whoami({"--token", "t"}).status, 0);
  // The variable outranks the binding file still in place, and the tab shows that this control
  // character may travel in the header.
  set_env("QUORVEX_TASK", "task_env\twith_tab");
  ASSERT_EQ(whoami({"--token", "t"}).status, 0);
  unset_env("QUORVEX_TASK");
  // In the raw literal `\n` is a JSON escape, so the file parses and the task holds a real line
  // feed. The request still goes out, without the header.
  write_binding(R"({"task":"task\nnewline"})");
  ASSERT_EQ(whoami({"--token", "t"}).status, 0);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("x-quorvex-task"), "task_binding");
  EXPECT_EQ(reqs[1].header("x-quorvex-task"), "task_env\twith_tab");
  EXPECT_FALSE(reqs[2].has_header("x-quorvex-task"));
}

TEST_F(ClientTest, UrlAndTokenPrecedence) {
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
  const std::string dead = "http://127.0.0.1:1";
  // Two slashes follow the address here, and the recorded target is still `/v1/auth/me`.
  write_settings(R"({"url":")" + server.url() + R"(//","token":"settings-tok"})");
  ASSERT_EQ(run({"whoami"}).status, 0);  // everything from the settings file
  write_settings(R"({"url":")" + dead + R"(","token":"settings-tok"})");
  set_env("QUORVEX_URL", server.url());
  set_env("QUORVEX_TOKEN", "env-tok");
  ASSERT_EQ(run({"whoami"}).status, 0);  // environment beats settings
  // The variable now points at a dead address, so a zero status means the flag was used.
  set_env("QUORVEX_URL", dead);
  ASSERT_EQ(run({"whoami", "--url", server.url(), "--token", "flag-tok"}).status, 0);
  set_env("QUORVEX_TOKEN", " ");  // blank counts as unset
  ASSERT_EQ(run({"whoami", "--url", server.url(), "--token", " "}).status, 0);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/v1/auth/me");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer settings-tok");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer env-tok");
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer flag-tok");
  EXPECT_EQ(reqs[3].header("authorization"), "Bearer settings-tok");
}

TEST_F(ClientTest, TaskFromTheNearestBindingUpward) {
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
  auto deep = cwd() / "a" / "b";
  std::filesystem::create_directories(deep / ".quorvex");  // a directory is skipped
  write_binding(R"({"task":"task_top"})");
  ASSERT_EQ(run_in(deep, {"whoami", "--url", server.url(), "--token", "t"}).status, 0);
  // This file is nearer to the working directory than the top one, which stays in place and must
  // now lose.
  write_binding(R"({"task":"task_a"})", cwd() / "a");
  ASSERT_EQ(run_in(deep, {"whoami", "--url", server.url(), "--token", "t"}).status, 0);
  set_env("QUORVEX_TASK", "task_env");
  ASSERT_EQ(run_in(deep, {"whoami", "--url", server.url(), "--token", "t"}).status, 0);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("x-quorvex-task"), "task_top");
  EXPECT_EQ(reqs[1].header("x-quorvex-task"), "task_a");
  EXPECT_EQ(reqs[2].header("x-quorvex-task"), "task_env");
}

TEST_F(ClientTest, TokenWithControlCharacterNeverLeaves) {
  // The breaks are JSON escapes, so the file is readable and the decoded token is what gets
  // refused. The message must not quote the token, since error output is easily copied into logs.
  write_settings(R"({"token":"abc\r\nX-Injected: 1"})");
  auto r = whoami();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: the configured token holds a line break"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("abc")));
  // A raw line break makes the file unreadable; the report names the place, not the token.
  write_settings("{\"token\":\"ses_secret\n\"}");
  r = whoami();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: parse config at "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("secret")));
  // Covers both runs: neither may send a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, FailureStatusTexts) {
  const std::pair<int, const char*> cases[] = {
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {500, "500 Internal Server Error"},
      {599, "599 <unknown status code>"},
      {302, "302 Found"},
  };
  for (const auto& [status, text] : cases) {
    // The byte 0xFF is never valid in UTF-8 and has to come out as one replacement character. The
    // 302 row also shows that a redirect is reported, not followed.
    server.on("GET", "/v1/auth/me", Reply::text("nope \xff", status));
    auto r = whoami({"--token", "t"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: GET " + me_url() + " failed: status=" + text + " body=nope \uFFFD\n");
  }
}

TEST_F(ClientTest, AnswerThatIsNotJson) {
  server.on("GET", "/v1/auth/me", Reply::text("<html>", 200));
  auto r = whoami({"--token", "t"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err,
              StartsWith("Error: parse JSON response of GET " + me_url() + "\n\nCaused by:\n    "));
}

TEST_F(ClientTest, RefusedConnection) {
  std::string url;
  {
    // The inner scope destroys the server once its URL is copied, leaving an address with no
    // listener.
    FakeServer gone;
    url = gone.url();
  }
  auto r = run({"whoami", "--url", url, "--token", "t"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: GET " + url + "/v1/auth/me\n\nCaused by:\n    "));
  // Lacks the first letter so that either case of it matches.
  EXPECT_THAT(r.err, HasSubstr("onnect"));
}

// The time-out given is the one applied: a zero one sends nothing, and a hanging server is left
// after the given second, as the transport's own account of the wait shows, not after the
// default 30.
TEST_F(ClientTest, TimeOuts) {
  server.on("GET", "/v1/auth/me", Reply::hang());
  auto r0 = whoami({"--token", "t", "--timeout-secs", "0"});
  EXPECT_EQ(r0.status, 1) << r0;
  EXPECT_EQ(r0.err, "Error: GET " + me_url() +
                        "\n\nCaused by:\n    Timeout was reached: the time-out is 0 seconds\n");
  EXPECT_TRUE(server.requests().empty());
  auto r1 = whoami({"--token", "t", "--timeout-secs", "1"});
  EXPECT_EQ(r1.status, 1) << r1;
  EXPECT_THAT(r1.err, StartsWith("Error: GET " + me_url() + "\n\nCaused by:\n    "));
  EXPECT_THAT(r1.err, HasSubstr("Timeout was reached"));
  std::smatch waited;
  ASSERT_TRUE(std::regex_search(r1.err, waited, std::regex("after ([0-9]+) milliseconds"))) << r1;
  // The wait is read from the message rather than timed here, so the command's own start-up does
  // not count. At least 1000 ms shows the flag was honoured, and under 30000 that the default was
  // not used.
  const long ms = std::stol(waited[1]);
  EXPECT_GE(ms, 1000);
  EXPECT_LT(ms, 30000);
  // Only the one-second run counts, as the zero run sent nothing.
  EXPECT_EQ(server.requests().size(), 1u);
  // Past the head, the failure is one of reading the body.
  server.on("GET", "/v1/auth/me", Reply::stalled_body(200, R"({"kind":)"));
  // The head arrives but the JSON never completes, so the error opens with `read body of`, unlike
  // the time-outs above.
  auto stalled = whoami({"--token", "t", "--timeout-secs", "1"});
  EXPECT_EQ(stalled.status, 1) << stalled;
  EXPECT_THAT(stalled.err,
              StartsWith("Error: read body of GET " + me_url() + "\n\nCaused by:\n    "));
  // A huge value is clamped, not overflowed into "no time-out" or an error.
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
  // This is 2^64 - 1, the largest unsigned 64-bit value.
  auto r = whoami({"--token", "t", "--timeout-secs", "18446744073709551615"});
  EXPECT_EQ(r.status, 0) << r;
}

}  // namespace
}  // namespace quorvex::testing
