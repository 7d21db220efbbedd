// `quorvex login` end to end: stored tokens, development logins, browser pairing, --no-save and
// the workspace selection after a saved login. Fake `hostname` and `xdg-open` programs on PATH
// record how they were started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

class LoginTest : public CliTest {
 protected:
  LoginTest() {
    fs::create_directories(bin_.path());
    // Records the argument count and the arguments, then prints the name with a space on each
    // side, so a test that expects "fake-host" also checks the trimming.
    write_script("hostname", "printf '%s\\n' \"$#\" \"$@\" > " + log("hostname.args") +
                                 "\nprintf ' fake-host \\n'\n");
    // Records the argument count, the arguments and where the three standard streams point. $$
    // stays the script's own process id inside $( ), so readlink sees the script's streams and not
    // the pipe of the substitution. The record is written under another name and then renamed,
    // because opener_record returns as soon as opener.args exists and could otherwise read half of
    // it.
    write_script("xdg-open",
                 "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                 "printf '%s\\n' \"$#\" \"$@\" \"$s\" > " +
                     log("opener.tmp") + "\nmv " + log("opener.tmp") + " " + log("opener.args") +
                     "\n");
    // With this directory alone on PATH the real programs of the same names cannot be found.
    // HOSTNAME is unset because a value there keeps the hostname program from being run at all.
    set_env("PATH", bin_.path().string());
    set_env("USER", "alice");
    unset_env("HOSTNAME");
  }

  std::string log(const std::string& name) const { return (logs_.path() / name).string(); }
  void write_script(const std::string& name, const std::string& body) {
    fs::path p = bin_.path() / name;
    write_file(p, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  // What the fake opener recorded (waits a while: it runs detached), or "" when it never ran.
  std::string opener_record(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
    // The wait is an upper bound: the loop ends as soon as the record exists. With a wait of 0 the
    // file is looked for without sleeping, and a test expecting "" otherwise always spends the
    // full time.
    auto until = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(log("opener.args")) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(log("opener.args")) ? read_file(log("opener.args")) : "";
  }
  // The settings file as it is expected on disk: url first, two-space indentation, no line feed at
  // the end. members must bring its own indentation and must not be empty, as a comma is always
  // put before it.
  std::string settings_with(const std::string& members) {
    return "{\n  \"url\": \"" + server.url() + "\",\n" + members + "\n}";
  }
  // extra is pasted in front of the last member, so it has to be empty or whole members ending in
  // a comma, such as "expiresAt":"2999-01-01T00:00:00Z", with that comma included.
  static std::string start_answer(const std::string& extra = "") {
    return R"({"loginId":"L1","pollSecret":"S1","userCode":"WXYZ-1234",)"
           R"("verifyUrl":"https://auth.example/verify?c=WXYZ",)" +
           extra + R"("intervalSeconds":0})";
  }
  // Stops before the "Waiting for approval" line because that line differs between tests: it ends
  // in one dot per poll, so two polls give "..", one gives "." and a deadline already passed gives
  // none.
  static std::string pairing_banner(const std::string& url = "https://auth.example/verify?c=WXYZ",
                                    const std::string& code = "WXYZ-1234") {
    return "\n  🔐 Sign in to quorvex\n  Opening: " + url +
           "\n  Confirm this code matches: " + code + "\n\n";
  }

  TempDir bin_;
  // Separate from bin_ so that a test can point PATH at this directory, which holds records but no
  // programs, and so make both programs impossible to find.
  TempDir logs_;
};

// Expected after a saved login that ends without a selected workspace, provided that the session
// came from the server and not from --token.
constexpr const char* kNext = "next: quorvex workspace list && quorvex workspace use <ws_…>\n";

TEST_F(LoginTest, StoresAGivenTokenWithoutARequest) {
  // A tab is accepted in a token and is written to the file as \t, while line breaks are refused
  // in a later test. Both trailing slashes are cut from the URL before it is stored and printed.
  auto r = run({"login", "--token", "tok\twith tab", "--url", server.url() + "//"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "stored token for " + server.url() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_settings(), settings_with("  \"token\": \"tok\\twith tab\""));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoginTest, SameUrlApartFromTrailingSlashKeepsTheWorkspace) {
  write_settings(
      R"({"url":")" + server.url() +
      R"(/","token":"old","workspace":"ws_1","userId":"usr_1","expiresAt":"2031-01-01T00:00:00Z"})");
  auto r = run({"login", "--token", "new", "--url", server.url()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // The workspace belongs to the server and stays, but userId and expiresAt described the old
  // token and are dropped along with it.
  EXPECT_EQ(read_settings(), settings_with("  \"token\": \"new\",\n  \"workspace\": \"ws_1\""));
}

TEST_F(LoginTest, RepointingWarnsAndDropsTheOldServersState) {
  write_settings(
      R"({"url":"http://old.example/","token":"old","workspace":"ws_1","userId":"u","expiresAt":"x"})");
  auto r = run({"login", "--token", "new", "--url", server.url()});
  ASSERT_EQ(r.status, 0) << r;
  // The old URL is shown without its stored trailing slash. The workspace, user and expiry of the
  // old server must not survive the move, and the settings check below finds just the URL and the
  // new token.
  EXPECT_EQ(r.err, "! repointing the CLI: http://old.example/ → " + server.url() +
                       "\n"
                       "  this is global (~/.config/quorvex/config.json) — every directory "
                       "follows,\n"
                       "  and the http://old.example/ token is being replaced, not kept.\n"
                       "  to reach " +
                       server.url() +
                       " *without* giving up http://old.example/, cancel and re-run with "
                       "--no-save:\n"
                       "    eval \"$(quorvex login --url " +
                       server.url() + " --no-save)\"\n");
  EXPECT_EQ(r.out, "stored token for " + server.url() + "\n");
  EXPECT_EQ(read_settings(), settings_with("  \"token\": \"new\""));
}

TEST_F(LoginTest, RepointingHintQuotesAUrlTheShellWouldInterpret) {
  write_settings(R"({"url":"http://old.example"})");
  // "?", "&" and "$(" mean something to a shell, so the suggested command has to put this URL in
  // single quotes; a plain URL is printed without them.
  std::string url = server.url() + "/x?a=1&b=$(id)";
  auto r = run({"login", "--token", "new", "--url", url});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.err, HasSubstr("    eval \"$(quorvex login --url '" + url + "' --no-save)\"\n"));
}

TEST_F(LoginTest, BlankUrlCountsAsNotGiven) {
  write_settings(R"({"url":")" + server.url() + R"(","workspace":"ws_1"})");
  // "/" belongs with the blanks because nothing is left of it once trailing slashes are cut. Each
  // of these falls back to the stored URL, and since that is the same server there is no warning
  // and the workspace stays.
  for (const std::string blank : {"", "  ", "/"}) {
    auto r = run({"login", "--token", "t", "--url", blank});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "stored token for " + server.url() + "\n") << "[" << blank << "]";
    EXPECT_EQ(r.err, "");
  }
  // The environment variable follows the same rule as the flag: a blank value does not hide the
  // stored URL.
  set_env("QUORVEX_URL", " ");
  auto r = run({"login", "--token", "t"});
  EXPECT_EQ(r.out, "stored token for " + server.url() + "\n");
  EXPECT_EQ(read_settings(), settings_with("  \"token\": \"t\",\n  \"workspace\": \"ws_1\""));
  // Nothing stored and nothing given: the local default, never an empty URL.
  write_settings(R"({"url":"  "})");
  r = run({"login", "--token", "t", "--url", ""});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "stored token for http://127.0.0.1:8080\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(LoginTest, NoSavePrintsOnlyExportLines) {
  write_settings(R"({"url":"http://old.example","token":"old"})");
  std::string before = read_settings();
  auto r = run({"login", "--token", "it's", "--url", server.url(), "--no-save"});
  ASSERT_EQ(r.status, 0) << r;
  // Standard output is meant for eval, so it may hold nothing but export lines; explanations go to
  // standard error. A quote inside single quotes is written by closing them, adding \' and opening
  // them again, which turns it's into 'it'\''s'.
  EXPECT_EQ(r.out, "export QUORVEX_URL='" + server.url() + "'\nexport QUORVEX_TOKEN='it'\\''s'\n");
  EXPECT_EQ(r.err,
            "▸ not saved — this session lives only in the shell you paste it into\n"
            "  eval \"$(quorvex login --url " +
                server.url() +
                " --no-save)\"  # to apply in one step\n"
                "  then: quorvex workspace list   # pick a workspace, export "
                "QUORVEX_WORKSPACE=<ws_…>\n");
  EXPECT_EQ(read_settings(), before);

  // The settings file is still read, and a broken one still fails.
  write_settings("{broken");
  r = run({"login", "--token", "t", "--url", server.url(), "--no-save"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: "));
}

TEST_F(LoginTest, TokensWithControlCharactersAreRefusedBeforeAnythingHappens) {
  write_settings(R"({"url":"http://old.example","token":"old"})");
  std::string before = read_settings();
  // Both modes are tried because a printed export line could carry the line break into a shell
  // just as a saved file could carry it into a header.
  for (bool no_save : {false, true}) {
    std::vector<std::string> args = {"login", "--token", "abc\ndef", "--url", server.url()};
    if (no_save) args.push_back("--no-save");
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: the token given with --token holds a line break or another control "
              "character; it cannot be used as a token, so nothing was saved\n");
    // The token is a secret even when it is malformed, so the message must not repeat any of it.
    EXPECT_THAT(r.err, Not(HasSubstr("abc")));
  }
  EXPECT_EQ(read_settings(), before);

  // A token from the server goes through the same check. It can only be made after the request,
  // but still comes before the settings are written.
  server.on("POST", "/v1/auth:login", Reply::json(R"({"accessToken":"ses_\u001b1"})"));
  auto r = run({"login", "--user-id", "usr_1", "--url", server.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: the login response's accessToken holds a line break"));
  EXPECT_EQ(read_settings(), before);
}

TEST_F(LoginTest, DevLoginStoresTheSessionAndSelectsTheOnlyWorkspace) {
  server.on(
      "POST", "/v1/auth:login",
      Reply::json(
          R"({"accessToken":"ses_1","userId":"usr_srv","expiresAt":"2031-01-01T00:00:00Z"})"));
  server.on("GET", "/v1/workspaces", Reply::json(R"({"items":[{"id":"ws_1","name":"Data"}]})"));
  auto r = run({"login", "--user-id", "usr_me", "--url", server.url()});
  ASSERT_EQ(r.status, 0) << r;
  // The user shown and stored is the server's usr_srv, not the usr_me that was sent.
  EXPECT_EQ(r.out, "logged in as usr_srv at " + server.url() +
                       " (expires 2031-01-01T00:00:00Z)\nworkspace: Data (ws_1)\n");
  EXPECT_EQ(r.err, "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/auth:login");
  // Without --ttl-seconds the request asks for 604800 seconds, which is 7 * 24 * 3600, or seven
  // days.
  EXPECT_EQ(reqs[0].body, R"({"ttlSeconds":604800,"userId":"usr_me"})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // The login request carries no token, and the listing after it already uses the new one, so the
  // session has to be taken from the first answer before the second request is built.
  EXPECT_FALSE(reqs[0].has_header("authorization"));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/v1/workspaces");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer ses_1");
  for (const auto& req : reqs) EXPECT_FALSE(req.has_header("x-quorvex-task"));
  EXPECT_EQ(read_settings(), settings_with("  \"token\": \"ses_1\",\n  \"workspace\": \"ws_1\",\n"
                                           "  \"userId\": \"usr_srv\",\n"
                                           "  \"expiresAt\": \"2031-01-01T00:00:00Z\""));
}

TEST_F(LoginTest, DevLoginAnswerFields) {
  // No userId in the answer: the one sent. No expiry: the key does not expire.
  server.on("POST", "/v1/auth:login", Reply::json(R"({"accessToken":"k","userId":5})"));
  server.on("GET", "/v1/workspaces", Reply::json(R"({"items":[]})"));
  write_binding(R"({"task":"task_1"})");  // a bound task is no header of login's requests
  auto r = run({"login", "--user-id", "usr_me", "--url", server.url(), "--ttl-seconds", "60"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "logged in as usr_me at " + server.url() + " (key does not expire)\n" + kNext);
  EXPECT_EQ(server.requests().at(0).body, R"({"ttlSeconds":60,"userId":"usr_me"})");
  EXPECT_FALSE(server.requests().at(0).has_header("x-quorvex-task"));
  EXPECT_EQ(read_settings(), settings_with("  \"token\": \"k\",\n  \"userId\": \"usr_me\""));
}

TEST_F(LoginTest, DevLoginFailures) {
  const std::string url = server.url();
  const std::string not_dev =
      "Error: " + url +
      " does not serve the dev login route — it is not a dev server. Run `quorvex login --url " +
      url + "` with no flags to sign in through the browser instead.\n";
  // 403 and 404 both mean that the route is not offered, and the message points to the browser
  // login. Other error statuses show the body as compact JSON with sorted members, or {} when it
  // is not JSON. A successful answer needs accessToken as a string: 7, another member name or an
  // empty body are all reported as missing.
  struct Case {
    Reply reply;
    std::string err;
  } cases[] = {
      {Reply::text("forbidden", 403), not_dev},
      {Reply::json(R"({"error":"x"})", 404), not_dev},
      {Reply::text("<html>oops</html>", 500),
       "Error: login failed: status=500 Internal Server Error body={}\n"},
      {Reply::json(R"({"b":[1],"a":"é"})", 401),
       "Error: login failed: status=401 Unauthorized body={\"a\":\"é\",\"b\":[1]}\n"},
      {Reply::json(R"({"token":"k"})"), "Error: login response missing accessToken\n"},
      {Reply::json(R"({"accessToken":7})"), "Error: login response missing accessToken\n"},
      {Reply::text("", 200), "Error: login response missing accessToken\n"},
  };
  for (const auto& c : cases) {
    server.on("POST", "/v1/auth:login", c.reply);
    auto r = run({"login", "--user-id", "usr_1", "--url", url});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Checked after all the failed answers: not one of them may create a settings file.
  EXPECT_FALSE(fs::exists(settings_path()));

  // The server never answers, so the one-second timeout ends the run. Only the start of the
  // message is compared, since the cause below it is worded by the transport.
  server.on("POST", "/v1/auth:login", Reply::hang());
  auto r = run({"login", "--user-id", "usr_1", "--url", url, "--timeout-secs", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: POST " + url + "/v1/auth:login\n\nCaused by:\n    "));
}

TEST_F(LoginTest, WithoutAHomeNothingIsSent) {
  server.on("POST", "/v1/auth:login", Reply::json(R"({"accessToken":"k"})"));
  unset_env("HOME");
  // Neither way gets further without HOME, even with --no-save, because that mode still reads the
  // settings. The reply registered above would let the login succeed if a request were sent.
  for (const char* way : {"--user-id", "--token"}) {
    auto r = run({"login", way, "x", "--url", server.url(), "--no-save"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: "));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoginTest, SettingsThatCannotBeWrittenAreRefusedBeforeASessionIsIssued) {
  // A session issued and then not saved would be lost: with a settings folder the user may read
  // but not write, neither the dev login nor the pairing is started. Without saving, the settings
  // are not needed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // Permission bits do not hold root back, so the runs below have to take place as another user,
  // and changing to that user in turn needs root.
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  server.on("POST", "/v1/auth:login", Reply::json(R"({"accessToken":"k"})"));
  server.on("POST", "/v1/auth/cli:start", Reply::json(start_answer()));
  const fs::path home = cwd() / "nobody";
  fs::create_directories(home / ".config/quorvex");
  // The whole chain of directories goes to the other user, so the write fails because of the mode
  // set below and not because of who owns a parent.
  for (const fs::path& p : {home, home / ".config", home / ".config/quorvex"}) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  // 0500 lets the owner list and enter the folder but not create a file in it. 0711 on the working
  // directory lets the other user pass through to the home below without listing it.
  fs::permissions(home / ".config/quorvex", fs::perms(0500));
  fs::permissions(cwd(), fs::perms(0711));
  // The first two ways are development logins and the third is browser pairing; each must fail on
  // the settings file before its first request.
  for (const std::vector<std::string>& way :
       {std::vector<std::string>{"--user-id", "usr_1"}, {"--new-dev-user"}, {"--no-browser"}}) {
    std::vector<std::string> args = {"login", "--url", server.url()};
    args.insert(args.end(), way.begin(), way.end());
    auto r = run_as_nobody(cwd(), home, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: write config to " +
                                  (home / ".config/quorvex/config.json").string() + "\n"))
        << r;
  }
  EXPECT_TRUE(server.requests().empty());
  auto r = run_as_nobody(cwd(), home,
                         {"login", "--user-id", "usr_1", "--url", server.url(), "--no-save"});
  EXPECT_EQ(r.status, 0) << r;
  // The one request is the login itself: without saving, no workspace listing follows.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LoginTest, NewDevUserMintsAnIdentity) {
  server.on("POST", "/v1/auth:login", Reply::json(R"({"accessToken":"k"})"));
  // The listing fails with 500, yet the login stands with exit status 0 and ends in the hint.
  server.on("GET", "/v1/workspaces", Reply::text("boom", 500));
  auto r = run({"login", "--new-dev-user", "--url", server.url()});
  ASSERT_EQ(r.status, 0) << r;
  std::smatch m;
  // The identity differs on each run, so it is captured from the notice and then looked for in the
  // request and in the output. The pattern wants usr_ and 26 characters from digits and capitals
  // without I, L, O and U.
  ASSERT_TRUE(std::regex_match(
      r.err, m, std::regex("▸ minting a new dev identity: (usr_[0-9A-HJKMNP-TV-Z]{26})\n")))
      << r.err;
  std::string id = m[1];
  EXPECT_EQ(server.requests().at(0).body, R"({"ttlSeconds":604800,"userId":")" + id + R"("})");
  EXPECT_EQ(r.out,
            "logged in as " + id + " at " + server.url() + " (key does not expire)\n" + kNext);
}

TEST_F(LoginTest, NoSaveDevLoginPrintsTheExpiry) {
  server.on("POST", "/v1/auth:login",
            Reply::json(R"({"accessToken":"ses_1","expiresAt":"2031-01-01T00:00:00Z"})"));
  write_settings(R"({"url":"http://old.example"})");
  auto r = run({"login", "--user-id", "usr_1", "--url", server.url() + "/", "--no-save"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "export QUORVEX_URL='" + server.url() + "'\nexport QUORVEX_TOKEN='ses_1'\n");
  // The expiry goes to standard error, as a plain line among the exports would be run by eval.
  EXPECT_THAT(r.err, StartsWith("▸ not saved — this session lives only in the shell you paste "
                                "it into\n  expires 2031-01-01T00:00:00Z\n  eval "));
  // Nothing stored is replaced in this mode, so the different stored URL gives no warning.
  EXPECT_THAT(r.err, Not(HasSubstr("repointing")));
  EXPECT_EQ(server.requests().size(), 1u);  // no workspace listing
  EXPECT_EQ(read_settings(), R"({"url":"http://old.example"})");
}

TEST_F(LoginTest, WorkspaceSelection) {
  server.on("POST", "/v1/auth:login", Reply::json(R"({"accessToken":"k","userId":"u"})"));
  const std::string logged = "logged in as u at " + server.url() + " (key does not expire)\n";
  // Just items with a string id count. One such item is selected, even between unusable ones; two
  // or more are listed and none is chosen. A missing or non-string name prints as empty, which
  // explains the two spaces in "workspace:  (ws_1)". A listing that is empty, malformed, failed or
  // cut off still leaves a successful login followed by the hint.
  struct Case {
    Reply listing;
    std::string out;
    std::string workspace;  // selected, or empty
  } cases[] = {
      {Reply::json(R"({"items":[{"id":"ws_1"}]})"), "workspace:  (ws_1)\n", "ws_1"},
      {Reply::json(R"({"items":[{"name":"no id"},{"id":"ws_2","name":"Two"},{"id":3}]})"),
       "workspace: Two (ws_2)\n", "ws_2"},
      {Reply::json(R"({"items":[{"id":"ws_1","name":"A"},{"id":"ws_2","name":5},"x"]})"),
       std::string("workspaces available:\n  ws_1  A\n  ws_2  \n") + kNext, ""},
      {Reply::json(R"({"items":[{"id":"ws_\u001b]0;x\u0007","name":"B\nC"},{"id":"ws_2"}]})"),
       "workspaces available:\n  ws_\xEF\xBF\xBD]0;x\xEF\xBF\xBD  B\xEF\xBF\xBD"
       "C\n  ws_2  \n" +
           std::string(kNext),
       ""},
      {Reply::json(R"({"items":[]})"), kNext, ""},
      {Reply::json(R"({"items":{"id":"ws_1"}})"), kNext, ""},
      {Reply::json(R"({})"), kNext, ""},
      {Reply::json(R"([{"id":"ws_1"}])"), kNext, ""},
      {Reply::text("not json", 200), kNext, ""},
      {Reply::json(R"({"items":[{"id":"ws_1"}]})", 500), kNext, ""},
      {Reply::stalled_body(200, R"({"items":[)"), kNext, ""},
  };
  for (const auto& c : cases) {
    // Each case starts without settings, since a workspace stored by the round before would keep
    // the listing from being requested.
    fs::remove(settings_path());
    server.on("GET", "/v1/workspaces", c.listing);
    // The timeout is there for the last case, whose body starts and never ends; without a short
    // limit that run would hold up the test.
    auto r = run({"login", "--user-id", "u", "--url", server.url(), "--timeout-secs", "2"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, logged + c.out);
    // The member comes with its leading comma and line break so that it fits between token and
    // userId, or vanishes when no workspace is expected.
    std::string ws = c.workspace.empty() ? "" : ",\n  \"workspace\": \"" + c.workspace + "\"";
    EXPECT_EQ(read_settings(), settings_with("  \"token\": \"k\"" + ws + ",\n  \"userId\": \"u\""));
  }
}

TEST_F(LoginTest, AStoredWorkspaceIsKeptWithoutAListing) {
  write_settings(R"({"url":")" + server.url() + R"(","workspace":"ws_9"})");
  server.on("POST", "/v1/auth:login", Reply::json(R"({"accessToken":"k"})"));
  auto r = run({"login", "--user-id", "u", "--url", server.url()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "logged in as u at " + server.url() + " (key does not expire)\n");
  // One request means that the stored workspace was enough; neither the listing nor the hint
  // appears.
  EXPECT_EQ(server.requests().size(), 1u);
  // Repointed: the old workspace is dropped and a new one is looked for.
  write_settings(R"({"url":"http://old.example","workspace":"ws_9"})");
  server.on("GET", "/v1/workspaces", Reply::json(R"({"items":[{"id":"ws_1","name":"N"}]})"));
  r = run({"login", "--user-id", "u", "--url", server.url()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, HasSubstr("workspace: N (ws_1)\n"));
  EXPECT_EQ(read_settings(),
            settings_with("  \"token\": \"k\",\n  \"workspace\": \"ws_1\",\n  \"userId\": \"u\""));
}

TEST_F(LoginTest, PairingApprovedAfterPending) {
  server.on("POST", "/v1/auth/cli:start",
            Reply::json(start_answer(R"("expiresAt":"2999-01-01T00:00:00Z",)")));
  // The first poll gets "pending" and the second the approval. The expiresAt of the start answer
  // limits the wait for approval, not the key, so the output still says that the key does not
  // expire.
  server.on_sequence("POST", "/v1/auth/cli:poll",
                     {Reply::json(R"({"status":"pending"})"),
                      Reply::json(R"({"status":"approved","apiKey":"key_1","userId":"usr_1"})")});
  server.on("GET", "/v1/workspaces", Reply::json(R"({"items":[]})"));
  auto r = run({"login", "--url", server.url()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, pairing_banner() + "  Waiting for approval..\n");
  EXPECT_EQ(r.out, "logged in as usr_1 at " + server.url() + " (key does not expire)\n" + kNext);
  EXPECT_EQ(read_settings(), settings_with("  \"token\": \"key_1\",\n  \"userId\": \"usr_1\""));

  auto starts = server.requests_to("POST", "/v1/auth/cli:start");
  ASSERT_EQ(starts.size(), 1u);
  // The name is built from a fixed part, the trimmed output of hostname and USER.
  EXPECT_EQ(starts[0].body, R"({"clientName":"quorvex CLI · fake-host · alice"})");
  EXPECT_EQ(starts[0].header("content-type"), "application/json");
  auto polls = server.requests_to("POST", "/v1/auth/cli:poll");
  ASSERT_EQ(polls.size(), 2u);
  for (const auto& p : polls) {
    // The secret from the start answer goes back in the body of each poll, and no authorization
    // header exists yet at this stage.
    EXPECT_EQ(p.body, R"({"loginId":"L1","pollSecret":"S1"})");
    EXPECT_FALSE(p.has_header("authorization"));
  }
  EXPECT_FALSE(starts[0].has_header("authorization"));
  EXPECT_EQ(read_file(log("hostname.args")), "0\n");
  // The opener got the link as its one argument and /dev/null as its standard streams.
  EXPECT_EQ(opener_record(),
            "1\nhttps://auth.example/verify?c=WXYZ\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(LoginTest, PairingEndings) {
  set_env("HOSTNAME", "box");  // `hostname` is not run then
  struct Case {
    std::string poll;
    std::string err_tail;
  } cases[] = {
      {R"({"status":"denied"})", "Error: sign-in refused in the browser — nothing was granted\n"},
      {R"({"status":"expired"})",
       "Error: sign-in timed out (nobody approved WXYZ-1234). Run `quorvex login` again.\n"},
      {R"({"status":"approved","apiKey":5})", "Error: approval carried no apiKey\n"},
      {R"({"status":"approved","apiKey":"a\rb"})",
       "Error: the approval's apiKey holds a line break or another control character; it cannot "
       "be used as a token, so nothing was saved\n"},
  };
  server.on("POST", "/v1/auth/cli:start", Reply::json(start_answer()));
  for (const auto& c : cases) {
    server.on("POST", "/v1/auth/cli:poll", Reply::json(c.poll));
    auto r = run({"login", "--url", server.url(), "--no-browser"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, pairing_banner() +
                         "  (--no-browser: open the link above yourself)\n"
                         "  Waiting for approval.\n" +
                         c.err_tail);
  }
  // The record would exist if the program had been started, so its absence shows that HOSTNAME was
  // used in its place.
  EXPECT_FALSE(fs::exists(log("hostname.args")));
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/cli:start").at(0).body,
            R"({"clientName":"quorvex CLI · box · alice"})");
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_EQ(opener_record(std::chrono::milliseconds(0)), "");
}

TEST_F(LoginTest, PairingDeadlineAlreadyPassed) {
  // A deadline in the past (here given with an offset, compared in UTC) ends before any poll.
  server.on("POST", "/v1/auth/cli:start",
            Reply::json(start_answer(R"("expiresAt":"2020-01-01T05:00:00+05:00",)")));
  // 05:00 at +05:00 is midnight UTC. Comparing the written time without its offset would shift the
  // deadline by five hours. No poll is made, so the waiting line ends without a dot.
  auto r = run({"login", "--url", server.url()});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, pairing_banner() +
                       "  Waiting for approval\n"
                       "Error: sign-in timed out (nobody approved WXYZ-1234). Run `quorvex login` "
                       "again.\n");
  EXPECT_TRUE(server.requests_to("POST", "/v1/auth/cli:poll").empty());
}

TEST_F(LoginTest, PairingStartFailures) {
  const std::string url = server.url();
  // Fields are checked in the order loginId, pollSecret, userCode, verifyUrl, and the first one
  // missing is named, so "{}" reports loginId. A number in userCode counts as missing. The
  // messages are compared whole, which also shows that no banner is printed before the answer is
  // complete.
  struct Case {
    Reply reply;
    std::string err;
  } cases[] = {
      {Reply::text("", 404),
       "Error: " + url +
           " does not serve browser pairing (it predates `/v1/auth/cli:start`). Use `quorvex "
           "login --url " +
           url + " --token <tok>`, or `--new-dev-user` on a local dev server.\n"},
      {Reply::text("down", 503),
       "Error: could not start sign-in: status=503 Service Unavailable body={}\n"},
      {Reply::json("{}"), "Error: start missing loginId\n"},
      {Reply::json(R"({"loginId":"L","userCode":"C","verifyUrl":"https://x"})"),
       "Error: start missing pollSecret\n"},
      {Reply::json(R"({"loginId":"L","pollSecret":"S","userCode":1,"verifyUrl":"https://x"})"),
       "Error: start missing userCode\n"},
      {Reply::json(R"({"loginId":"L","pollSecret":"S","userCode":"C"})"),
       "Error: start missing verifyUrl\n"},
  };
  for (const auto& c : cases) {
    server.on("POST", "/v1/auth/cli:start", c.reply);
    auto r = run({"login", "--url", url});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(opener_record(std::chrono::milliseconds(0)), "");
}

TEST_F(LoginTest, ClientNameFallbacks) {
  // An empty start answer makes each run fail right after the request, and the request is all that
  // is needed to read the client name.
  server.on("POST", "/v1/auth/cli:start", Reply::json("{}"));
  struct Case {
    std::string hostname_body;
    std::optional<std::string> user;
    std::string name;
  } cases[] = {
      {"printf 'h\\n'; exit 1\n", "bob", "quorvex CLI · unknown host · bob"},
      {"printf ' \\n'\n", std::nullopt, "quorvex CLI · unknown host"},
      {"printf '\\377\\n'\n", " ", "quorvex CLI · unknown host"},
      {"printf 'host-1\\n'\n", std::nullopt, "quorvex CLI · host-1"},
  };
  for (const auto& c : cases) {
    write_script("hostname", c.hostname_body);
    if (c.user) {
      set_env("USER", *c.user);
    } else {
      unset_env("USER");
    }
    auto r = run({"login", "--url", server.url()});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(server.requests().back().json()["clientName"], c.name);
  }
  // USER is still unset from the last case, so the name ends at the host part. The blank HOSTNAME
  // must not be taken as a name either.
  set_env("PATH", logs_.path().string());  // no `hostname` at all
  set_env("HOSTNAME", "  ");
  auto r = run({"login", "--url", server.url()});
  EXPECT_EQ(server.requests().back().json()["clientName"], "quorvex CLI · unknown host");
}

TEST_F(LoginTest, OpenerMissingOrLinkNotWebIsReportedAndNothingStarted) {
  set_env("HOSTNAME", "box");
  // A deadline long past ends each run right after the notice, so no poll replies are needed and
  // the runs stay short.
  const std::string past = R"("expiresAt":"2000-01-01T00:00:00Z",)";
  // No opener on PATH: the notice names the program that was tried.
  set_env("PATH", logs_.path().string());
  server.on("POST", "/v1/auth/cli:start", Reply::json(start_answer(past)));
  auto r = run({"login", "--url", server.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, pairing_banner() +
                       "  (couldn't open a browser: spawn xdg-open — open the link above "
                       "yourself)\n  Waiting for approval\n"
                       "Error: sign-in timed out (nobody approved WXYZ-1234). Run `quorvex login` "
                       "again.\n");

  // The opener can be found again, so from here on a refusal is due to the link itself.
  set_env("PATH", bin_.path().string());
  // Each pair is the link as sent and as displayed. The last one has an allowed scheme but holds
  // control characters, and is refused too. Its escapes are kept as text here because they are
  // pasted into the JSON answer and decoded there.
  const std::pair<std::string, std::string> links[] = {
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"--help", "--help"},
      {"https://x.example/\\u001b]8;;evil\\u0007",
       "https://x.example/\xEF\xBF\xBD]8;;evil\xEF\xBF\xBD"},
  };
  for (const auto& [link, shown] : links) {
    server.on("POST", "/v1/auth/cli:start",
              Reply::json(R"({"loginId":"L1","pollSecret":"S1","userCode":"C\u009b1",)"
                          R"("verifyUrl":")" +
                          link + R"(",)" + past + R"("intervalSeconds":1})"));
    r = run({"login", "--url", server.url()});
    EXPECT_EQ(r.status, 1);
    // The code holds U+009B, a control character above ASCII, and is shown with U+FFFD both in the
    // banner and in the final error. The literal is split before the 1 because that digit would be
    // read as part of the \xBD escape.
    EXPECT_EQ(r.err, pairing_banner(shown,
                                    "C\xEF\xBF\xBD"
                                    "1") +
                         "  (couldn't open a browser: the link is not a plain http(s) URL — open "
                         "the link above yourself)\n  Waiting for approval\n"
                         "Error: sign-in timed out (nobody approved C\xEF\xBF\xBD"
                         "1). Run "
                         "`quorvex login` again.\n")
        << link;
  }
  // An opener would run detached and could leave its record after the command has returned, so
  // half a second is allowed before concluding that none was started.
  EXPECT_EQ(opener_record(std::chrono::milliseconds(500)), "");
}

}  // namespace
}  // namespace quorvex::testing
