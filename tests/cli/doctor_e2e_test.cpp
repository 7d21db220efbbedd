// `quorvex doctor` end to end: a temporary HOME and PATH, copies of the binary, and the fake
// server for the server layer and the ledger audit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/run_cli.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the real binary against a throwaway HOME, working folder and fake server, then compares the
// JSON report, standard error and exit status with exact expectations. The constructor fills env_,
// the tests change env_ and the server's replies between runs, and run() hands the environment as
// it then stands to a new process. What one run leaves behind, such as an installed skill pack or
// a settings file, is therefore seen by later runs in the same test. Most checks go through
// report() and layer(), which pick findings by position, so the order of findings counts as part
// of the expected output. The ledger audit at the end uses another route and prints the server's
// answer instead of a report.
class DoctorTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so server.url() already has its final value here.
  // GoogleTest makes a new fixture for each test, so changes to env_ don't leak from one test into
  // another.
  DoctorTest() {
    env_["HOME"] = home_.path().string();
    env_["PATH"] = "/usr/bin:/bin";
    // A null value stands for a variable that is absent from the child's environment, not one set
    // to an empty string; the later tests drop HOME, the token and the workspace in the same way.
    env_["CODEX_HOME"] = std::nullopt;
    env_["QUORVEX_URL"] = server.url();
    env_["QUORVEX_TOKEN"] = "tok";
    env_["QUORVEX_WORKSPACE"] = "ws_1";
  }

  // An empty program leaves the choice to run_binary, which then starts the binary at
  // QX_BINARY_PATH, as the paths expected in BinaryLayer show. Tests about the running program's
  // own location pass a copy instead.
  RunResult run(const std::vector<std::string>& args, const fs::path& program = {}) {
    RunOptions o;
    o.cwd = work_.path();
    o.env = env_;
    o.program = program;
    return run_binary(args, o);
  }

  // The report printed on standard output.
  static Json report(const RunResult& r) { return Json::parse(r.out); }

  // Only the findings of one layer.
  static Json layer(const Json& rep, const std::string& name) {
    // Starting from an explicit array keeps size() at 0 when no finding matches. Findings keep
    // their order from the report, which the index checks in the tests rely on.
    Json out = Json::array();
    for (const auto& f : rep["findings"]) {
      if (f["layer"] == name) out.push_back(f);
    }
    return out;
  }

  // A healthy server for the given workspace.
  void serve_all_well() {
    // These replies feed exact strings elsewhere: two openTasks and one derivation become "2 open
    // task(s), 1 recipe(s)", and ws_1 has to be in the list for the default workspace to be
    // accepted.
    server.on("GET", "/healthz", Reply::json("{}"));
    server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user","userId":"usr_1"})"));
    server.on("GET", "/v1/workspaces", Reply::json(R"({"items":[{"id":"ws_1"},{"id":"ws_2"}]})"));
    server.on("GET", "/v1/workspaces/ws_1/ledger/context",
              Reply::json(R"({"openTasks":[1,2],"derivations":[1]})"));
  }

  // Lays a current skill pack into the Claude folder through `install`.
  void install_skill() {
    // Works on the HOME in env_, so it must run before a test removes that variable. It is a real
    // run of the binary, which makes the installed pack match the CLI under test.
    auto r = run({"install", "--skip-bin", "--no-build"});
    ASSERT_EQ(r.status, 0) << r;
  }

  // Public routes and the request log live here. Registering a route again replaces its earlier
  // reply, which is how tests step through several server states.
  FakeServer server;
  TempDir home_;
  TempDir work_;
  std::map<std::string, std::optional<std::string>> env_;
};

TEST_F(DoctorTest, AllHealthy) {
  serve_all_well();
  install_skill();
  TempDir bin;
  fs::copy_file(QX_BINARY_PATH, bin.path() / "quorvex");
  ::chmod((bin.path() / "quorvex").c_str(), 0755);
  // Reached through a link on PATH: still the running program.
  TempDir link_dir;
  // The PATH below holds the link's folder but not the folder of the copy, so the lookup can
  // succeed only through the link. The report must then show the link's path for on-path and the
  // real file for runningExe.
  fs::create_symlink(bin.path() / "quorvex", link_dir.path() / "quorvex");
  env_["PATH"] = link_dir.path().string() + ":/usr/bin:/bin";
  auto r = run({"doctor"}, bin.path() / "quorvex");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  Json rep = report(r);
  EXPECT_EQ(rep["healthy"], true);
  // Seven is two binary findings, one skill finding and four server findings. The skill layer adds
  // one only because HOME has no .agents folder here. The extra parentheses keep the commas inside
  // the braces from being split into macro arguments.
  EXPECT_EQ(rep["summary"], (Json{{"fail", 0}, {"ok", 7}, {"warn", 0}}));
  EXPECT_EQ(layer(rep, "binary"), Json::parse(R"([
    {"layer":"binary","check":"on-path","status":"ok","detail":"PATH resolves )" +
                                              (link_dir.path() / "quorvex").string() + R"("},
    {"layer":"binary","check":"installed-is-running","status":"ok",
     "detail":"the binary you are running is the one PATH resolves"}])"));
  // The raw string needs the j delimiter because the expected text contains a closing parenthesis
  // followed by a quote, in "recipe(s)", which would end a plain raw string early.
  EXPECT_EQ(layer(rep, "server"), Json::parse(R"([
    {"layer":"server","check":"reachable","status":"ok","detail":")" +
                                              server.url() +
                                              R"j(/healthz ok"},
    {"layer":"server","check":"authenticated","status":"ok","detail":"principal kind=user userId=usr_1"},
    {"layer":"server","check":"workspace","status":"ok","detail":"workspace ws_1"},
    {"layer":"server","check":"ledger-capability","status":"ok",
     "detail":"ledger online — 2 open task(s), 1 recipe(s)"}])j"));
  EXPECT_EQ(rep["cli"]["serverUrlFrom"], "QUORVEX_URL env");
  EXPECT_EQ(rep["cli"]["version"], "0.1.0-beta.2");
  EXPECT_EQ(rep["cli"]["runningExe"], (bin.path() / "quorvex").string());
  // No .quorvex file exists in the working folder, so file and task are null and the workspace
  // comes from the environment. It counts as verified because the server's list contains ws_1.
  EXPECT_EQ(rep["binding"], (Json{{"file", nullptr},
                                  {"task", nullptr},
                                  {"workspace", "ws_1"},
                                  {"workspaceVerifiedOnServer", true}}));
  EXPECT_EQ(rep["message"], "all three layers healthy against " + server.url() +
                                " (7 ok, 0 warn) — this verdict covers that server only");
  // Compares the raw text, since parsing would hide the layout: the 15 characters cover the brace,
  // the newline, the two-space indent and the first key, which is "binding" because keys are
  // sorted.
  EXPECT_EQ(r.out.substr(0, 15), "{\n  \"binding\": ");
  // The three-layer run only reads; the health probe goes without a token.
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.method, "GET");
    // Compares two booleans, so it fails both when the token goes out with the health probe and
    // when it is absent from another request.
    EXPECT_EQ(req.has_header("authorization"), req.path != "/healthz") << req.path;
    EXPECT_FALSE(req.has_header("x-quorvex-task"));
  }
}

TEST_F(DoctorTest, BinaryLayer) {
  serve_all_well();
  install_skill();
  TempDir a, b, c;
  // Nothing on PATH: the fix names the running program.
  auto none = run({"doctor"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: 1 check(s) failed (see findings above)\n");
  EXPECT_EQ(layer(report(none), "binary"),
            Json::parse(R"([{"layer":"binary","check":"on-path","status":"fail",
              "code":"E_BIN_NOT_ON_PATH","detail":"no `quorvex` found on PATH","fix":")" +
                        fs::canonical(QX_BINARY_PATH).string() + R"( install"}])"));

  // Three copies: the first a byte-identical copy, then one a byte different, then a script.
  fs::copy_file(QX_BINARY_PATH, a.path() / "quorvex");
  std::string bytes = read_file(QX_BINARY_PATH);
  // Flips the lowest bit of the last byte, so the file keeps its length and differs in content
  // alone. A comparison by size would take it for the same build.
  bytes.back() ^= 1;
  write_file(b.path() / "quorvex", bytes);
  write_file(c.path() / "quorvex", "#!/bin/sh\n");
  for (const auto& d : {a.path(), b.path(), c.path()}) ::chmod((d / "quorvex").c_str(), 0755);
  // The order decides the winner: a comes first, so b and c are the shadowed copies and the ones
  // named in the rm line. The extra finding sits at index 1 and moves the comparison with the
  // running binary to index 2.
  env_["PATH"] = a.path().string() + ":" + b.path().string() + ":" + c.path().string();
  Json rep = report(run({"doctor"}));
  Json bin = layer(rep, "binary");
  ASSERT_EQ(bin.size(), 3u) << bin;
  EXPECT_EQ(bin[1]["code"], "W_BIN_SHADOWED");
  EXPECT_EQ(bin[1]["detail"], "3 copies on PATH; " + (a.path() / "quorvex").string() +
                                  " wins, shadowing " + (b.path() / "quorvex").string() + ", " +
                                  (c.path() / "quorvex").string());
  EXPECT_EQ(bin[1]["fix"], "rm " + (b.path() / "quorvex").string() + " " +
                               (c.path() / "quorvex").string() +
                               "  # or `quorvex install --bin-dir <dir>` to update the winner");
  EXPECT_EQ(bin[2]["detail"], "running " + fs::canonical(QX_BINARY_PATH).string() +
                                  " — a different path but byte-identical to the installed copy");
  // Shadowed copies give a warning, and warnings leave the verdict healthy; it takes a failed
  // check to turn it false.
  EXPECT_EQ(rep["healthy"], true);

  // The winner a byte different: a stale build, a warning only.
  env_["PATH"] = b.path().string();
  Json stale = layer(report(run({"doctor"})), "binary");
  EXPECT_EQ(stale[1]["code"], "W_BIN_STALE");
  EXPECT_EQ(stale[1]["fix"], fs::canonical(QX_BINARY_PATH).string() + " install");
}

TEST_F(DoctorTest, FixLinesQuoteOddPaths) {
  serve_all_well();
  install_skill();
  TempDir t;
  // The space would split the path into two words if the suggested command were pasted into a
  // shell unquoted.
  fs::path odd = t.path() / "my tools";
  fs::create_directories(odd);
  fs::copy_file(QX_BINARY_PATH, odd / "quorvex");
  ::chmod((odd / "quorvex").c_str(), 0755);
  // PATH has no quorvex, so the first binary finding is the failed lookup, whose fix names the
  // running program. The quotes must enclose the path alone and leave the word install outside.
  auto r = run({"doctor"}, odd / "quorvex");
  Json bin = layer(report(r), "binary");
  EXPECT_EQ(bin[0]["fix"], "'" + (odd / "quorvex").string() + "' install");
}

TEST_F(DoctorTest, SkillLayer) {
  serve_all_well();
  // The presence of this folder brings in the second skill check, agents-skill. The Claude check
  // needs no such folder: it reports a missing pack although nothing has created .claude yet.
  fs::create_directories(home_.path() / ".agents");
  // Missing everywhere.
  Json rep = report(run({"doctor"}));
  Json skill = layer(rep, "skill");
  ASSERT_EQ(skill.size(), 2u);
  EXPECT_EQ(skill[0], Json::parse(R"({"layer":"skill","check":"claude-code-skill","status":"fail",
    "code":"E_SKILL_MISSING","fix":"quorvex install","detail":")" +
                                  (home_.path() / ".claude/skills/quorvex").string() +
                                  R"( is not installed — this agent cannot discover quorvex"})"));
  EXPECT_EQ(skill[1]["check"], "agents-skill");

  install_skill();
  fs::path claude = home_.path() / ".claude/skills/quorvex";
  Json current = layer(report(run({"doctor"})), "skill")[0];
  EXPECT_EQ(current["status"], "ok");
  // A search with rfind from position 0 returns 0 only for a prefix match, so the digest after
  // "sha256:" can change with the skill pack without breaking the test.
  EXPECT_EQ(
      current["detail"].get<std::string>().rfind(claude.string() + " matches this CLI (sha256:", 0),
      0u);

  // Written in the opposite order to the one expected in the message, so the list of edited files
  // can't simply follow the time of the edits. The install stamp stays as it was, which is what
  // lets the edits be told apart from an old pack.
  write_file(claude / "reference/operations.md", "edited");
  write_file(claude / "SKILL.md", "edited");
  Json drifted = layer(report(run({"doctor"})), "skill")[0];
  EXPECT_EQ(drifted["code"], "W_SKILL_DRIFTED");
  EXPECT_EQ(drifted["detail"],
            claude.string() + " was edited after install: SKILL.md, reference/operations.md");
  EXPECT_EQ(drifted["fix"], "quorvex install --force  # discards local edits");

  Json stamp = Json::parse(read_file(claude / ".quorvex-install.json"));
  // The two files are still edited at this point, so the result also fixes the precedence: a stamp
  // with another digest is reported as stale, ahead of any local edits.
  stamp["skillDigest"] = "sha256:old";
  write_file(claude / ".quorvex-install.json", stamp.dump());
  Json stale = layer(report(run({"doctor"})), "skill")[0];
  EXPECT_EQ(stale["code"], "E_SKILL_STALE");
  EXPECT_NE(stale["detail"].get<std::string>().find("(sha256:old); this CLI carries sha256:"),
            std::string::npos);

  // Without the stamp there is no record of what was installed, so the same edited files now give
  // the unstamped warning in place of drift or staleness.
  fs::remove(claude / ".quorvex-install.json");
  Json unstamped = layer(report(run({"doctor"})), "skill")[0];
  EXPECT_EQ(unstamped["code"], "W_SKILL_UNSTAMPED");
  EXPECT_EQ(unstamped["status"], "warn");

  // Without HOME the settings file cannot be located, so the connection cannot be resolved:
  // the run ends with that error and prints no report.
  env_["HOME"] = std::nullopt;
  // Checked on the raw result and not through report(), because parsing an empty standard output
  // would throw.
  auto no_home = run({"doctor"});
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.out, "");
  EXPECT_NE(no_home.err.find("$HOME is not set"), std::string::npos) << no_home.err;
}

// Walks the server checks in their order: reachable, authenticated, workspace, ledger-capability.
// Each step repairs the previous failure and causes one further along, so replies and variables
// carry over and the blocks can't be reordered freely.
TEST_F(DoctorTest, ServerLayerOutcomes) {
  install_skill();
  // Builds the whole expected finding. Comparing complete objects also proves that a skipped check
  // carries no code and no fix.
  auto skipped = [](const std::string& check, const std::string& reason) {
    return Json{{"layer", "server"},
                {"check", check},
                {"status", "skipped"},
                {"detail", "not checked: " + reason}};
  };

  // Unreachable: a closed port.
  {
    // The inner scope destroys this server before doctor runs, while its URL stays in env_, so the
    // address is well formed but nobody listens there.
    FakeServer gone;
    env_["QUORVEX_URL"] = gone.url();
  }
  Json rep = report(run({"doctor"}));
  Json srv = layer(rep, "server");
  ASSERT_EQ(srv.size(), 4u);
  EXPECT_EQ(srv[0]["code"], "E_SERVER_UNREACHABLE");
  EXPECT_EQ(srv[1], skipped("authenticated", "server unreachable"));
  EXPECT_EQ(srv[3], skipped("ledger-capability", "server unreachable"));
  EXPECT_EQ(rep["healthy"], false);

  env_["QUORVEX_URL"] = server.url();
  // The server answers but reports trouble, so the checks that follow are skipped as "server
  // unhealthy", unlike the "server unreachable" of a refused connection.
  server.on("GET", "/healthz", Reply::text("down", 503));
  srv = layer(report(run({"doctor"})), "server");
  EXPECT_EQ(srv[0]["detail"], server.url() + "/healthz returned 503 Service Unavailable");
  EXPECT_EQ(srv[2], skipped("workspace", "server unhealthy"));

  server.on("GET", "/healthz", Reply::json("{}"));
  env_["QUORVEX_TOKEN"] = std::nullopt;
  // The settings hold a user id but no token. The known id is what adds the second login command
  // to the fix. This file stays in place for the rest of the test.
  write_file(home_.path() / ".config/quorvex/config.json", R"({"userId":"usr_9"})");
  ::chmod((home_.path() / ".config/quorvex/config.json").c_str(), 0600);
  srv = layer(report(run({"doctor"})), "server");
  EXPECT_EQ(srv[1]["code"], "E_AUTH_MISSING");
  EXPECT_EQ(srv[1]["fix"], "quorvex login --url " + server.url() +
                               "   # sign in through the browser (any server)\n  quorvex login "
                               "--url " +
                               server.url() +
                               " --user-id usr_9   # same identity, no browser (dev servers only)");
  EXPECT_EQ(srv[2], skipped("workspace", "not authenticated"));

  env_["QUORVEX_TOKEN"] = "tok";
  // The body is 300 letters and a two-byte character; the message must keep just the first 200
  // letters, with no mark for the cut.
  server.on("GET", "/v1/auth/me", Reply::text(std::string(300, 'x') + "é", 401));
  srv = layer(report(run({"doctor"})), "server");
  EXPECT_EQ(srv[1]["detail"],
            "token rejected: GET /v1/auth/me → 401 Unauthorized " + std::string(200, 'x'));
  // The saved usr_9 is still in the settings, yet a rejected token offers the browser login alone;
  // the --user-id line belongs to the missing-token case.
  EXPECT_EQ(srv[1]["fix"], "quorvex login --url " + server.url() +
                               "   # sign in through the browser (any server)");
  EXPECT_EQ(srv.size(), 4u);

  // A 200 without a body is enough to count as authenticated. The fields that can't be read show
  // as "?" for the kind and "-" for the user id.
  server.on("GET", "/v1/auth/me", Reply::empty(200));
  env_["QUORVEX_WORKSPACE"] = std::nullopt;
  srv = layer(report(run({"doctor"})), "server");
  EXPECT_EQ(srv[1]["detail"], "principal kind=? userId=-");
  EXPECT_EQ(srv[2], Json::parse(R"j({"layer":"server","check":"workspace","status":"fail",
    "code":"E_WORKSPACE_UNSET","fix":"quorvex workspace use <ws_…>",
    "detail":"no workspace selected; available: (none — the principal can see no workspace)"})j"));
  EXPECT_EQ(srv[3], skipped("ledger-capability", "no workspace selected"));

  server.on("GET", "/v1/workspaces", Reply::json(R"({"items":[{"id":"ws_a"},{"id":"ws_b"}]})"));
  env_["QUORVEX_WORKSPACE"] = "ws_x";
  srv = layer(report(run({"doctor"})), "server");
  EXPECT_EQ(srv[2]["code"], "E_WORKSPACE_UNKNOWN");
  EXPECT_EQ(srv[2]["detail"],
            "workspace ws_x is not visible to this principal; available: ws_a, ws_b");
  // The suggestion takes the first workspace in the server's list, ws_a, so the line can be run as
  // it stands.
  EXPECT_EQ(srv[2]["fix"], "quorvex workspace use ws_a");

  // Listing fails: the workspace passes unchecked; the ledger answers without JSON.
  server.on("GET", "/v1/workspaces", Reply::text("no", 500));
  server.on("GET", "/v1/workspaces/ws_x/ledger/context", Reply::text("not json", 200));
  Json all = report(run({"doctor"}));
  srv = layer(all, "server");
  EXPECT_EQ(srv[2]["status"], "ok");
  // The 200 status alone makes the ledger count as online; with no JSON to count from, both
  // numbers fall back to 0.
  EXPECT_EQ(srv[3]["detail"], "ledger online — 0 open task(s), 0 recipe(s)");
  EXPECT_EQ(all["binding"]["workspaceVerifiedOnServer"], true);

  // The route is registered without a query, while the expected message shows ?limit=1: the fake
  // server matches on the path and the error names the full target.
  server.on("GET", "/v1/workspaces/ws_x/ledger/context", Reply::text("gone", 404));
  srv = layer(report(run({"doctor"})), "server");
  EXPECT_EQ(srv[3]["code"], "E_LEDGER_OFFLINE");
  EXPECT_EQ(srv[3]["detail"],
            "ledger context unavailable: GET /v1/workspaces/ws_x/ledger/context?limit=1 → 404 Not "
            "Found gone");
}

TEST_F(DoctorTest, ServerUrlFromAndBinding) {
  serve_all_well();
  install_skill();
  write_file(work_.path() / ".quorvex", R"({"workspace":"ws_1","task":"task_1"})");
  // The flag and QUORVEX_URL hold the same address, so serverUrlFrom is what shows that the flag
  // takes precedence.
  Json rep = report(run({"doctor", "--url", server.url()}));
  EXPECT_EQ(rep["cli"]["serverUrlFrom"], "--url flag");
  EXPECT_EQ(rep["binding"]["file"], (work_.path() / ".quorvex").string());
  EXPECT_EQ(rep["binding"]["task"], "task_1");
  env_["QUORVEX_URL"] = std::nullopt;
  env_["QUORVEX_WORKSPACE"] = std::nullopt;
  // Only the origin of the URL is checked, because the outcome of the other server checks would
  // depend on what answers at the default address.
  EXPECT_EQ(report(run({"doctor"}))["cli"]["serverUrlFrom"], "built-in default");
  // A settings file that cannot be parsed: no report at all.
  write_file(home_.path() / ".config/quorvex/config.json", "{");
  auto bad = run({"doctor"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
}

TEST_F(DoctorTest, LedgerAuditAndRepair) {
  const std::string doctor_path = "/v1/workspaces/ws_1/ledger/doctor";
  server.on("GET", doctor_path,
            Reply::json(R"({"projections":[{"healthy":true,"derivationId":"drv_0"}]})"));
  auto plain = run({"doctor", "--ledger", "--limit", "7"});
  ASSERT_EQ(plain.status, 0) << plain;
  // The audit prints the server's answer instead of a three-layer report, reformatted with sorted
  // keys: derivationId comes before healthy although the reply has them the other way round.
  EXPECT_EQ(plain.out,
            "{\n  \"projections\": [\n    {\n      \"derivationId\": \"drv_0\",\n      "
            "\"healthy\": true\n    }\n  ]\n}\n");
  EXPECT_EQ(server.requests().back().target, doctor_path + "?limit=7");

  // The audit reply is still the healthy one, so the repair flag changes nothing and the run
  // counts as a success.
  auto nothing = run({"doctor", "--ledger", "--repair-projection"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.err,
            "nothing to repair: every derivation target projection is already healthy\n");

  // The first reply is the audit, the second the check after the repair. Of the three entries just
  // drv_1 qualifies: the next has no id to address, and the last has the string "no", which is not
  // the boolean false.
  server.on_sequence("GET", doctor_path,
                     {Reply::json(R"({"projections":[{"healthy":false,"derivationId":"drv_1"},
                                       {"healthy":false},{"healthy":"no","derivationId":"drv_3"}]})"),
                      Reply::json(R"({"projections":[{"healthy":true,"derivationId":"drv_1"}]})")});
  server.on("POST", "/v1/workspaces/ws_1/derivations/drv_1/repair-projection",
            Reply::json(R"({"physicalRowsBefore":3,"physicalRowsAfter":5,"note":"rebuilt"})"));
  auto repaired = run({"doctor", "--ledger", "--repair-projection"});
  ASSERT_EQ(repaired.status, 0) << repaired;
  EXPECT_EQ(repaired.err,
            "repairing 1 derivation target(s)…\n  drv_1: 3 physical → 5 (\"rebuilt\")\nrepair "
            "verified: every derivation target projection is healthy\n");
  // Parsing would fail on two documents in a row, so this also shows that the first audit is not
  // printed, just the one made after the repair.
  EXPECT_EQ(Json::parse(repaired.out),
            Json::parse(R"({"projections":[{"healthy":true,"derivationId":"drv_1"}]})"));
  auto posts =
      server.requests_to("POST", "/v1/workspaces/ws_1/derivations/drv_1/repair-projection");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "{}");

  // Replaces the sequence with a fixed reply, so the check after the repair finds drv_1 unhealthy
  // again. The accepted POST doesn't count as proof; the second audit decides the exit status.
  // Counts and note absent from the answer print as null.
  server.on("GET", doctor_path,
            Reply::json(R"({"projections":[{"healthy":false,"derivationId":"drv_1"}]})"));
  server.on("POST", "/v1/workspaces/ws_1/derivations/drv_1/repair-projection", Reply::json("{}"));
  auto still = run({"doctor", "--ledger", "--repair-projection"});
  EXPECT_EQ(still.status, 1);
  EXPECT_NE(still.err.find("  drv_1: null physical → null (null)\n"), std::string::npos);
  EXPECT_NE(still.err.find("Error: 1 derivation target(s) still unhealthy after repair\n"),
            std::string::npos);

  // In the three-layer run a missing workspace is a finding in the report. Here the workspace is
  // part of the request path, so its absence ends the command with an error.
  env_["QUORVEX_WORKSPACE"] = std::nullopt;
  auto no_ws = run({"doctor", "--ledger"});
  EXPECT_EQ(no_ws.status, 1);
  EXPECT_EQ(no_ws.err,
            "Error: no workspace selected. Run `quorvex workspace use <ws_...>` or pass "
            "--workspace / set QUORVEX_WORKSPACE.\n");
}

}  // namespace
}  // namespace quorvex::testing
