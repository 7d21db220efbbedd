// healthz, workspace list/create/use and openapi export end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/foreign_entry.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the nine permission bits alone; the file type and the sticky bit would otherwise spoil a
// comparison with 0600 or 0700.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(CliTest, HealthzProbe) {
  server.on("GET", "/healthz", Reply::text("up", 200));
  unset_env("HOME");  // needs no home and no settings
  // The two slashes at the end of the base URL have to go before the path is joined: the printed
  // address has a single one.
  auto r = run({"healthz", "--url", server.url() + "//"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "ok (" + server.url() + "/healthz)\n");
  EXPECT_FALSE(server.requests().at(0).has_header("authorization"));
  set_env("QUORVEX_URL", server.url());
  EXPECT_EQ(run({"healthz"}).status, 0);
}

TEST_F(CliTest, HealthzUnhealthy) {
  // A 204 is a success status, yet the probe refuses it, so being in the 2xx class is not enough
  // to pass.
  server.on("GET", "/healthz", Reply::empty(204));
  auto r = run({"healthz", "--url", server.url()});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unhealthy: status=204 No Content body=\n");
  server.on("GET", "/healthz", Reply::text("draining", 503));
  r = run({"healthz", "--url", server.url()});
  EXPECT_EQ(r.err, "Error: unhealthy: status=503 Service Unavailable body=draining\n");
  // The status is known before the one second runs out, so it is still reported, with an empty
  // body in place of the partial one.
  server.on("GET", "/healthz", Reply::stalled_body(500, "partial"));
  r = run({"healthz", "--url", server.url(), "--timeout-secs", "1"});
  EXPECT_EQ(r.err, "Error: unhealthy: status=500 Internal Server Error body=\n");
  // Without a response there is no status to show, so the message names the request instead and
  // puts its cause below.
  server.on("GET", "/healthz", Reply::hang());
  r = run({"healthz", "--url", server.url(), "--timeout-secs", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: GET " + server.url() + "/healthz\n\nCaused by:\n    "));
}

TEST_F(CliTest, WorkspaceList) {
  // Each item prints one line of id, name and slug with tabs between. A missing id, or an item
  // that is no object, gives `?`; a name that is no string, like 5, gives an empty cell. An
  // `items` that is missing or no array counts as an empty list, and the exit status stays 0.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"items":[{"id":"ws_1","name":"Data","slug":"data"},{"name":5},"x"]})",
       "ws_1\tData\tdata\n?\t\t\n?\t\t\n"},
      {R"({"items":[]})", "(no workspaces)\n"},
      {R"({})", "(no workspaces)\n"},
      {R"({"items":{"id":"ws_1"}})", "(no workspaces)\n"},
  };
  for (const auto& [body, want] : cases) {
    server.on("GET", "/v1/workspaces", Reply::json(body));
    auto r = run({"workspace", "list", "--url", server.url(), "--token", "t"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, want) << body;
  }
}

// The slug keeps ASCII letters and digits, lowers the letters, turns each run of other characters
// between them into one hyphen and puts none at the ends. The name itself is sent and printed with
// its outer spaces. The id is taken from the reply, but the slug printed is the one that was sent.
TEST_F(CliTest, WorkspaceCreateDerivesTheSlug) {
  server.on("POST", "/v1/workspaces", Reply::json(R"({"id":"ws_9","slug":"ignored"})", 201));
  auto r =
      run({"workspace", "create", "  Hello, World 2! ", "--url", server.url(), "--token", "t"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "created workspace ws_9 (  Hello, World 2! , slug hello-world-2)\n"
            "make it the default: quorvex workspace use ws_9\n");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.body, R"({"name":"  Hello, World 2! ","slug":"hello-world-2"})");
  EXPECT_EQ(req.json()["slug"], "hello-world-2");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("authorization"), "Bearer t");
}

TEST_F(CliTest, WorkspaceCreateSlugEdges) {
  server.on("POST", "/v1/workspaces", Reply::json(R"({"name":"x"})"));
  // É and ü are not transliterated: É vanishes at the start, and the space together with ü makes a
  // single hyphen, which gives `clair-nd`. The reply has no id, so `?` is printed for it.
  auto r = run({"workspace", "create", "Éclair ünd", "--url", server.url(), "--token", "t"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "created workspace ? (Éclair ünd, slug clair-nd)\nmake it the default: quorvex "
            "workspace use ?\n");
  r = run({"workspace", "create", "—!—", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: cannot derive a slug from '—!—' (no ascii letters/digits) — pass --slug\n");
  // Still one request: the refusal comes before anything is sent.
  EXPECT_EQ(server.requests().size(), 1u);
  // An explicit empty slug is sent as it is; the name is not consulted once the flag is present.
  r = run({"workspace", "create", "—!—", "--slug", "", "--url", server.url(), "--token", "t"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(1).body, R"({"name":"—!—","slug":""})");
  // Without a token the token error comes first, even for an underivable name.
  r = run({"workspace", "create", "—!—", "--url", server.url()});
  EXPECT_THAT(r.err, StartsWith("Error: no token configured."));
}

TEST_F(CliTest, WorkspaceUseStoresTheDefault) {
  // The id is stored without a check of its form, and the folders made on the way are closed to
  // other users.
  auto r = run({"workspace", "use", "not-even-an-id"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "default workspace set to not-even-an-id\n");
  EXPECT_EQ(read_settings(), "{\n  \"workspace\": \"not-even-an-id\"\n}");
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  EXPECT_EQ(mode_of(settings_path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(home() / ".config"), 0700u);

  // The rewrite puts the known keys in a fixed order, drops the unknown `extra`, and must narrow
  // the mode from 0644 to 0600 because the file holds a token.
  write_settings(R"({"expiresAt":"2031-01-01T00:00:00Z","url":"u","extra":true,"token":"k"})");
  ::chmod(settings_path().c_str(), 0644);
  r = run({"workspace", "use", "ws_2"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_settings(),
            "{\n  \"url\": \"u\",\n  \"token\": \"k\",\n  \"workspace\": \"ws_2\",\n"
            "  \"expiresAt\": \"2031-01-01T00:00:00Z\"\n}");
  EXPECT_EQ(mode_of(settings_path()), 0600u);
}

// A home that is sticky and open to everyone, where another user has made the settings folder's
// first folder (or a link there): the settings are never written into it or through it.
TEST_F(CliTest, WorkspaceUseNeverWritesIntoAnotherUsersFolder) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make entries of another user";
  const fs::path elsewhere = cwd() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(home(), fs::perms(01777));
  const fs::path config = home() / ".config";
  for (ForeignKind kind : {ForeignKind::kFolder, ForeignKind::kLink}) {
    SCOPED_TRACE(kind == ForeignKind::kFolder ? "folder" : "link");
    // remove_all deletes a link itself and not what it points to, and it does nothing when the
    // entry is absent.
    fs::remove_all(config);
    make_foreign_entry(kind, config, elsewhere, 4242);
    auto r = run({"workspace", "use", "ws_1"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const std::string why =
        kind == ForeignKind::kLink
            ? " is a symbolic link of another user (uid 4242) in the shared directory " +
                  home().string() + "; not followed\n"
            : " belongs to another user (uid 4242) in the shared directory " + home().string() +
                  "; it is neither written through nor replaced\n";
    EXPECT_EQ(r.err, "Error: create config dir " + (config / "quorvex").string() +
                         "\n\nCaused by:\n    " + config.string() + why);
    // For a link, is_empty would look through it at its target, so only the real folder is checked
    // here.
    if (kind == ForeignKind::kFolder) {
      EXPECT_TRUE(fs::is_empty(config));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(CliTest, WorkspaceFromStoredDefaultReachesLaterCommands) {
  // The stored default is what resolution would hand to workspace-scoped commands; here it
  // shows that `use` does not disturb the token that `list` then sends.
  write_settings(R"({"token":"k","url":")" + server.url() + R"("})");
  ASSERT_EQ(run({"workspace", "use", "ws_3"}).status, 0);
  server.on("GET", "/v1/workspaces", Reply::json(R"({"items":[]})"));
  // Neither `--url` nor `--token` is given, so both must have survived the rewrite done by `use`.
  auto r = run({"workspace", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer k");
}

TEST_F(CliTest, OpenapiExport) {
  server.on("GET", "/openapi.json",
            Reply::json(R"({"paths":{},"openapi":"3.1.0","info":{"title":"é"}})"));
  set_env("QUORVEX_TOKEN", "secret");
  set_env("QUORVEX_URL", server.url() + "/");
  auto r = run({"openapi", "export"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"info\": {\n    \"title\": \"é\"\n  },\n  \"openapi\": \"3.1.0\",\n"
            "  \"paths\": {}\n}\n");
  // A token is set in the environment, yet the request goes out without it.
  EXPECT_FALSE(server.requests().at(0).has_header("authorization"));
  r = run({"openapi", "export", "--out", "doc.json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote doc.json (74 bytes)\n");
  // The file is one byte shorter than the printed form: the text above is 75 bytes, with é counted
  // as two, and its final newline is not written to the file.
  EXPECT_EQ(read_file(cwd() / "doc.json").size(), 74u);
  server.on("GET", "/openapi.json", Reply::text("gone", 410));
  r = run({"openapi", "export"});
  EXPECT_EQ(r.err, "Error: openapi export: status 410 Gone\n");
}

}  // namespace
}  // namespace quorvex::testing
