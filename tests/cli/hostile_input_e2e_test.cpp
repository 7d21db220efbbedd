// The client against a hostile or broken server and a hostile local set-up: server text never
// drives the terminal or forges rows, oversized answers are refused, a bad renewed token is not
// kept, a binding planted by another user is ignored, odd HOME values are refused, and a URL's
// password never shows in a message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/time.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

class HostileServerTest : public CliTest {
 protected:
  RunResult client(std::vector<std::string> args) {
    args.insert(args.end(), {"--url", server.url(), "--token", "t"});
    return run(args);
  }
};

TEST_F(HostileServerTest, ServerTextNeverReachesTheTerminalRaw) {
  // Escape sequences, CR/LF, BEL, NUL, DEL and C1 controls (U+009B is a one-character CSI).
  server.on("GET", "/v1/auth/me",
            Reply::json(R"({"kind":"user\u001b[2J","userId":"usr_1\r\nkind=admin"})"));
  server.on("GET", "/v1/workspaces",
            Reply::json(R"({"items":[{"id":"ws_1\nws_forged\tevil\tslug","name":"a\u0007b\u0000c",)"
                        R"("slug":"s\u007f\u009b31m"}]})"));
  server.on("POST", "/v1/workspaces", Reply::json(R"({"id":"ws_2\u001b]0;title\u0007"})"));
  server.on("GET", "/healthz", Reply::text("down\x1b[31m\r\nError: forged\x9b", 503));
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"whoami"}, "kind=user" + kBad + "[2J userId=usr_1" + kBad + kBad + "kind=admin\n", ""},
      {{"workspace", "list"},
       "ws_1" + kBad + "ws_forged\tevil\tslug\ta" + kBad + "b" + kBad + "c\ts" + kBad + kBad +
           "31m\n",
       ""},
      {{"workspace", "create", "Team", "--slug", "team"},
       "created workspace ws_2" + kBad + "]0;title" + kBad +
           " (Team, slug team)\nmake it the default: quorvex workspace use ws_2" + kBad +
           "]0;title" + kBad + "\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = client(c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  auto health = run({"healthz", "--url", server.url()});
  EXPECT_EQ(health.status, 1);
  EXPECT_EQ(health.err, "Error: unhealthy: status=503 Service Unavailable body=down" + kBad +
                            "[31m" + kBad + kBad + "Error: forged" + kBad + "\n");
  server.on("GET", "/v1/auth/me", Reply::text("no\x1b[1m\nsuch\x07 user", 404));
  auto failed = client({"whoami"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: GET " + server.url() +
                            "/v1/auth/me failed: status=404 Not Found body=no" + kBad + "[1m" +
                            kBad + "such" + kBad + " user\n");
}

TEST_F(HostileServerTest, JsonQuotedInMessagesNeverReachesTheTerminalRaw) {
  // A CSI, an OSC and DEL: the JSON writer escapes them as it does C0 controls, so the quoted
  // value is the same JSON and nothing raw.
  const std::string hostile = R"("a\u009b2Jb\u009d0;t\u007fc")";
  const std::string shown = hostile;
  const std::string ws = "/v1/workspaces/ws_1";
  write_file(cwd() / "f.csv", "a\n");
  write_file(cwd() / "prompt.md", "p");
  server.on("POST", ws + "/sheets/sht_1/import", Reply::json(R"({"error":)" + hostile + "}", 400));
  server.on("POST", "/v1/auth:login", Reply::json(R"({"m":)" + hostile + "}", 500));
  server.on("POST", "/v1/auth/cli:start", Reply::json(R"({"m":)" + hostile + "}", 503));
  server.on("GET", ws + "/sheets", Reply::json(R"({"items":[{"id":"sht_1"}]})"));
  server.on("POST", ws + "/sheets/sht_1/aggregates/recompute",
            Reply::json(R"({"m":)" + hostile + "}", 500));
  server.on("POST", ws + "/derivations/drv_1/revise",
            Reply::json(R"({"version":)" + hostile + "}"));
  server.on_sequence(
      "GET", ws + "/ledger/doctor",
      {Reply::json(R"({"projections":[{"healthy":false,"derivationId":"drv\u009b1"}]})"),
       Reply::json(R"({"projections":[]})")});
  server.on("POST", ws + "/derivations/drv%C2%9B1/repair-projection",
            Reply::json(R"({"note":)" + hostile + "}"));
  const std::vector<std::string> conn = {"--url", server.url(),  "--token",
                                         "t",     "--workspace", "ws_1"};
  auto with_conn = [&](std::vector<std::string> args) {
    args.insert(args.end(), conn.begin(), conn.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  const Case cases[] = {
      {with_conn({"import", "f.csv", "--sheet", "sht_1"}), 1,
       "Error: import failed: status=400 Bad Request body={\"error\":" + shown + "}\n"},
      {{"login", "--user-id", "usr_1", "--url", server.url()},
       1,
       "Error: login failed: status=500 Internal Server Error body={\"m\":" + shown + "}\n"},
      {{"login", "--url", server.url(), "--no-browser"},
       1,
       "Error: could not start sign-in: status=503 Service Unavailable body={\"m\":" + shown +
           "}\n"},
      {with_conn({"formula", "recompute"}), 0,
       "  ✗ sht_1 aggregates: status=500 Internal Server Error body={\"m\":" + shown + "}\n"},
      {with_conn({"derive", "revise", "drv_1", "--prompt-file", "prompt.md", "--reason", "r"}), 0,
       "recipe is now v" + shown + ": every"},
      {with_conn({"doctor", "--ledger", "--repair-projection"}), 0,
       "  drv" + kBad + "1: null physical → null (" + shown + ")\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_THAT(r.err, HasSubstr(c.err_part)) << r;
    for (const char* raw : {"\xC2\x9B", "\xC2\x9D", "\x7F"}) {
      EXPECT_THAT(r.err, Not(HasSubstr(raw)));
    }
  }
}

TEST_F(HostileServerTest, JsonOutputEscapesDelAndC1Controls) {
  // U+009B is a one-character CSI; U+0080 and U+009F bound the C1 range; U+00A0 is ordinary text.
  const std::string hostile = "\"x\\u009b2J\\u0080\\u009f\\u007f\\u00a0\\u001b\"";
  const std::string escaped = "\"x\\u009b2J\\u0080\\u009f\\u007f\xC2\xA0\\u001b\"";
  const std::string ws = "/v1/workspaces/ws_1";
  const std::string rows = R"({"items":[{"values":{"c":)" + hostile + "}}]}";
  const std::string context = R"({"note":)" + hostile + "}";
  server.on("POST", ws + "/query", Reply::json(rows));
  server.on("GET", ws + "/ledger/context", Reply::json(context));
  const std::vector<std::string> conn = {"--url", server.url(),  "--token",
                                         "t",     "--workspace", "ws_1"};
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    std::string out;
  };
  const Case cases[] = {
      {{"query", "--json", "{}", "--raw"},
       rows,
       "{\n  \"items\": [\n    {\n      \"values\": {\n        \"c\": " + escaped +
           "\n      }\n    }\n  ]\n}\n"},
      {{"context"}, context, "{\n  \"note\": " + escaped + "\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), conn.begin(), conn.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    // The same JSON as the server's.
    EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(c.answer));
  }
}

TEST_F(HostileServerTest, BidirectionalControlsNeverReachTheTerminal) {
  // Overrides and isolates would show a line in another order than it is written.
  server.on("GET", "/v1/auth/me",
            Reply::json(R"({"kind":"user\u202egnp.exe","userId":"a\u2066b\u2069c\u202ad"})"));
  auto r = client({"whoami"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "kind=user" + kBad + "gnp.exe userId=a" + kBad + "b" + kBad + "c" + kBad + "d\n");
  server.on("GET", "/v1/auth/me", Reply::text("no \xE2\x80\xAE user", 404));
  r = client({"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: GET " + server.url() +
                       "/v1/auth/me failed: status=404 Not Found body=no " + kBad + " user\n");
}

TEST_F(HostileServerTest, OversizedAnswersAreRefusedNotHeld) {
  std::string huge = "\"" + std::string((64 << 20) + 1, 'x') + "\"";
  server.on("GET", "/v1/auth/me", Reply::json(huge));
  auto r = client({"whoami"});
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
  EXPECT_EQ(r.err, "Error: read body of GET " + server.url() +
                       "/v1/auth/me\n\nCaused by:\n    the answer's body is larger than 67108864 "
                       "bytes\n");
  EXPECT_EQ(r.out, "");
  // Just under the cap is read whole.
  server.on("GET", "/v1/auth/me",
            Reply::json(R"({"kind":"user","pad":")" + std::string(1 << 20, 'p') + "\"}"));
  EXPECT_EQ(client({"whoami"}).out, "kind=user\n");
}

TEST_F(HostileServerTest, AUrlPasswordIsNeverShown) {
  std::string with_password = "http://alice:s3cr%40t@127.0.0.1:" + std::to_string(server.port());
  std::string shown = "http://alice:***@127.0.0.1:" + std::to_string(server.port());
  server.on("GET", "/v1/auth/me", Reply::text("nope", 500));
  auto r = run({"whoami", "--url", with_password, "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: GET " + shown +
                       "/v1/auth/me failed: status=500 Internal Server Error body=nope\n");
  auto refused = run({"whoami", "--url", "http://bob:hunter2@127.0.0.1:1", "--token", "t"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Error: GET http://bob:***@127.0.0.1:1/v1/auth/me\n"));
  EXPECT_THAT(refused.err, Not(HasSubstr("hunter2")));
  server.on("GET", "/healthz", Reply::text("up", 200));
  auto healthy = run({"healthz", "--url", with_password});
  EXPECT_EQ(healthy.status, 0) << healthy;
  EXPECT_EQ(healthy.out, "ok (" + shown + "/healthz)\n");
  auto stored = run({"login", "--url", with_password, "--token", "tok"});
  EXPECT_EQ(stored.status, 0) << stored;
  EXPECT_EQ(stored.out, "stored token for " + shown + "\n");
  EXPECT_THAT(stored.err, Not(HasSubstr("s3cr")));
  // The password still goes to the server.
  EXPECT_EQ(server.requests_to("GET", "/healthz").back().header("authorization"),
            "Basic YWxpY2U6czNjckB0");
}

std::string in_seconds(int64_t secs) {
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return platform::format_rfc3339_micros(now + secs * 1'000'000);
}

TEST_F(HostileServerTest, ARenewedTokenWithControlCharactersIsNotKept) {
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
  const std::string expires = in_seconds(600);
  const std::string before = R"({"url":")" + server.url() +
                             R"(","token":"ses_old","userId":"usr_1","expiresAt":")" + expires +
                             R"("})";
  for (const char* token : {R"(ses_new\r\nX-Injected: 1)", R"(ses_new\u0000)", R"(ses_\u007f)"}) {
    SCOPED_TRACE(token);
    server.on("POST", "/v1/auth:refresh",
              Reply::json(std::string(R"({"accessToken":")") + token +
                          R"(","expiresAt":"2031-01-01T00:00:00Z"})"));
    write_settings(before);
    auto r = run({"whoami", "--url", server.url()});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    // Nothing changed on disk, and the old token still works for the command itself.
    EXPECT_EQ(read_settings(), before);
    EXPECT_EQ(server.requests_to("GET", "/v1/auth/me").back().header("authorization"),
              "Bearer ses_old");
  }
  // A tab is not a line break: such a token is kept.
  server.on("POST", "/v1/auth:refresh",
            Reply::json(R"({"accessToken":"ses_a\tb","expiresAt":"2031-01-01T00:00:00Z"})"));
  write_settings(before);
  ASSERT_EQ(run({"whoami", "--url", server.url()}).status, 0);
  EXPECT_THAT(read_settings(), HasSubstr(R"("token": "ses_a\tb")"));
}

TEST_F(HostileServerTest, ABindingOwnedByAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
  // A shared parent (world-writable, like /tmp) holds a planted binding; the project below it
  // has none of its own.
  std::filesystem::path shared = cwd() / "shared";
  std::filesystem::path project = shared / "project";
  std::filesystem::create_directories(project);
  ::chmod(shared.c_str(), 01777);
  write_binding(R"({"workspace":"ws_planted","task":"task_planted"})", shared);
  ASSERT_EQ(::chown((shared / ".quorvex").c_str(), 65534, 65534), 0);
  // And an own binding higher up, which the search must not reach past the foreign one.
  write_binding(R"({"workspace":"ws_above","task":"task_above"})", cwd());
  write_settings(R"({"workspace":"ws_settings"})");

  set_env("QUORVEX_LOG", "warn");
  auto r = run_in(project, {"whoami", "--url", server.url(), "--token", "t"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.err, HasSubstr("ignoring a .quorvex binding owned by another user"));
  EXPECT_THAT(r.err, HasSubstr((shared / ".quorvex").string()));
  auto req = server.requests_to("GET", "/v1/auth/me").back();
  EXPECT_FALSE(req.has_header("x-quorvex-task"));
}

TEST_F(CliTest, OddHomeValuesAreRefusedAndNothingIsCreated) {
  const std::string refusal =
      "Error: cannot locate config: $HOME is not an absolute path to an existing directory "
      "(needed for ~/.config/quorvex/config.json)\n";
  const std::string homes[] = {" ", ".", "~", "relative/dir", (cwd() / "missing").string()};
  for (const auto& home : homes) {
    SCOPED_TRACE("HOME=" + home);
    set_env("HOME", home);
    auto r = run({"workspace", "use", "ws_1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal);
    EXPECT_FALSE(std::filesystem::exists(cwd() / ".config"));
    EXPECT_FALSE(std::filesystem::exists(cwd() / "missing"));
    EXPECT_FALSE(std::filesystem::exists(cwd() / "~"));
  }
}

TEST_F(CliTest, SettingsAndBindingMustBeSmallRegularFiles) {
  server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
  // A FIFO as the settings file would block a plain read forever.
  std::filesystem::create_directories(settings_path().parent_path());
  ASSERT_EQ(::mkfifo(settings_path().c_str(), 0600), 0);
  auto r = run({"whoami", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: read config at " + settings_path().string() +
                       "\n\nCaused by:\n    not a regular file\n");
  std::filesystem::remove(settings_path());
  write_settings("{\"token\":\"" + std::string((1 << 20) + 1, 't') + "\"}");
  r = run({"whoami", "--url", server.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: read config at " + settings_path().string() +
                       "\n\nCaused by:\n    file is larger than 1048576 bytes\n");
  std::filesystem::remove(settings_path());
  // A binding that is no regular file does not count, and blocks nothing: the parent's is used.
  std::filesystem::path sub = cwd() / "sub";
  std::filesystem::create_directories(sub);
  ASSERT_EQ(::mkfifo((sub / ".quorvex").c_str(), 0600), 0);
  write_binding(R"({"task":"task_parent"})", cwd());
  r = run_in(sub, {"whoami", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests_to("GET", "/v1/auth/me").back().header("x-quorvex-task"),
            "task_parent");
}

}  // namespace
}  // namespace quorvex::testing
