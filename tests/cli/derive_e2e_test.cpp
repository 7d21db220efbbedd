// `derive` end to end: each subcommand's request and body, printed answer and paragraph, the
// preparation order of create, override cells, and the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/conn_flags.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Request paths expected below are built from this prefix, so its ws_1 segment has to match the
// workspace a command ends up with when it is run through derive().
constexpr const char* kBase = "/v1/workspaces/ws_1/derivations";

class DeriveTest : public CliTest {
 protected:
  // Prepends the subcommand group and attaches connection flags for the test server. The arguments
  // come in by value and are moved on, so a caller such as the table loop can still read its own
  // c.args afterwards.
  RunResult derive(std::vector<std::string> args) {
    return run(with_conn({"derive"}, std::move(args), server.url()));
  }
  // The tests name these files without a directory, so they resolve only while the command runs in
  // cwd().
  void SetUp() override {
    // The trailing line feed and the Chinese text let the body checks show that the prompt is sent
    // exactly as stored, with no trimming or re-encoding.
    write_file(cwd() / "prompt.md", "Extract the need.\n中文\n");
    // 1.50 is compared as a number later, so it matches the 1.5 in the expected bodies.
    write_file(cwd() / "golden.json", R"([{"sourceEntryId":"ent_1","expected":{"need":1.50}}])");
  }
  // A complete, valid command line. In --columns, `need:text:required` becomes a required text
  // column, while `score:number(1)` is sent with kind `number`, required false and no trace of the
  // `(1)`.
  std::vector<std::string> create_args() {
    return {"create",
            "--target",
            "sht_t",
            "--source",
            "sht_s",
            "--name",
            "needs",
            "--prompt-file",
            "prompt.md",
            "--columns",
            "need:text:required,score:number(1)",
            "--golden-file",
            "golden.json"};
  }
};

TEST_F(DeriveTest, CreateBodyAndDraftParagraph) {
  // The reply lists its keys as id, b, a, so the sorted, two-space-indented output below cannot be
  // a plain echo of the response.
  server.on("POST", kBase, Reply::json(R"({"id":"drv_1","b":1,"a":2})"));
  auto r = derive(create_args());
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"a\": 2,\n  \"b\": 1,\n  \"id\": \"drv_1\"\n}\n");
  EXPECT_EQ(r.err, "");
  json body = server.requests().back().json();
  // JSON objects compare without regard to key order, so this checks values alone. Options left
  // out are still sent explicitly: purpose as null and draft as false.
  EXPECT_EQ(body, json::parse(R"({"targetSheetId":"sht_t","sourceSheetId":"sht_s","name":"needs",
      "purpose":null,"prompt":"Extract the need.\n中文\n",
      "outputColumns":[{"code":"need","kind":"text","required":true},
                       {"code":"score","kind":"number","required":false}],
      "golden":[{"sourceEntryId":"ent_1","expected":{"need":1.5}}],"draft":false})"));

  // The second run repeats the command with two more options and a golden file holding an object.
  // That object reaches the body unchanged, which shows that its shape is not checked before
  // sending.
  auto args = create_args();
  args.insert(args.end(), {"--draft", "--purpose", "why"});
  write_file(cwd() / "golden.json", R"({"not":"an array"})");
  r = derive(args);
  ASSERT_EQ(r.status, 0) << r;
  body = server.requests().back().json();
  EXPECT_EQ(body["draft"], true);
  EXPECT_EQ(body["purpose"], "why");
  EXPECT_EQ(body["golden"], json::parse(R"({"not":"an array"})"));
  // The paragraph goes to standard error, which leaves standard output as a plain JSON document.
  EXPECT_EQ(r.err,
            "DRAFTED, NOT OPEN — the line exists but hands out no work: you wrote the golden "
            "answers, so a person has to read them before they become the gate. Tell them to open "
            "the source table in the canvas, check each answer, and approve. There is no CLI "
            "command for that approval on purpose.\n");
}

TEST_F(DeriveTest, CreatePreparationFailsInOrderBeforeSending) {
  // The route is registered so that a request sent too early would succeed and be recorded, and so
  // fail the checks on status and on the empty request list.
  server.on("POST", kBase, Reply::json("{}"));
  struct Case {
    std::string prompt, golden, columns, err;
  };
  // A row breaks one preparation step and, in the first three rows, later steps as well, so the
  // reported error reveals which step ran first: read the prompt, read the golden file, parse it,
  // then parse the columns. In the first row the prompt is missing, the golden file is malformed
  // and the column has no kind, yet only the prompt is reported. In the last row just the column
  // is at fault.
  std::vector<Case> cases = {
      {"missing.md", "bad.json", "need", "Error: read missing.md\n\nCaused by:\n    No such file"},
      {"prompt.md", "missing.json", "need", "Error: read missing.json\n"},
      {"prompt.md", "bad.json", "need", "Error: parse golden file as JSON array\n\nCaused by:\n"},
      {"bin.md", "golden.json", "need:text", "Error: read bin.md\n"},
      {"prompt.md", "golden.json", "need", "Error: "},
  };
  write_file(cwd() / "bad.json", "[1,");
  // These bytes are not valid UTF-8, so a prompt file that exists still fails with the read error.
  write_file(cwd() / "bin.md", "\xff\xfe");
  for (const auto& c : cases) {
    auto r = derive({"create", "--target", "t", "--source", "s", "--name", "n", "--prompt-file",
                     c.prompt, "--columns", c.columns, "--golden-file", c.golden});
    EXPECT_EQ(r.status, 1) << r;
    // Matching the start of the message leaves the wording of the underlying system or parser
    // error open.
    EXPECT_THAT(r.err, StartsWith(c.err)) << c.prompt;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DeriveTest, SubcommandRequestsAndParagraphs) {
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    // Null for the GET row, where the loop does not compare a body.
    json body;
    std::string answer;
    std::string err;
  };
  std::string d = "drv_1";
  std::string p = std::string(kBase) + "/drv_1/";
  // The repeated subcommands differ in the reply, which selects the paragraph. A revise reply
  // without `version` prints `vnull`. For update-goldens only the boolean true means held; the
  // string "true" takes the replaced path. In the override row, codes are trimmed, the text is
  // split at the first `=`, and a later assignment replaces an earlier one: `need=` followed by `
  // need =a=b` leaves need as `a=b`. Approving without --reason sends an empty string.
  std::vector<Case> cases = {
      {{"status", d}, "GET", p + "status", nullptr, R"({"s":1})", ""},
      {{"resume", d, "--reason", "fixed"}, "POST", p + "resume", {{"reason", "fixed"}}, "{}", ""},
      {{"result-table", d, "--name", "out"},
       "POST",
       p + "result-table",
       {{"name", "out"}},
       "{}",
       ""},
      {{"disable", d, "--reason", "r"},
       "POST",
       p + "disable",
       {{"reason", "r"}},
       "{}",
       "line disabled — pull and submit are refused until someone runs `quorvex derive enable "
       "drv_1 --reason \"…\"`. Nothing was deleted.\n"},
      {{"enable", d, "--reason", "r"}, "POST", p + "enable", {{"reason", "r"}}, "{}", ""},
      {{"unlock", d, "--reason", "r"}, "POST", p + "unlock", {{"reason", "r"}}, "{}", ""},
      {{"revise", d, "--prompt-file", "prompt.md", "--reason", "r"},
       "POST",
       p + "revise",
       {{"prompt", "Extract the need.\n中文\n"}, {"reason", "r"}},
       R"({"version":4})",
       "standard revised — recipe is now v4: every source row re-pends and the old prompt hash no "
       "longer authenticates a submission.\n"},
      {{"revise", d, "--prompt-file", "prompt.md", "--reason", "r"},
       "POST",
       p + "revise",
       {{"prompt", "Extract the need.\n中文\n"}, {"reason", "r"}},
       "{}",
       "standard revised — recipe is now vnull: every source row re-pends and the old prompt "
       "hash no longer authenticates a submission.\n"},
      {{"update-goldens", d, "--golden-file", "golden.json", "--reason", "r"},
       "POST",
       p + "goldens",
       {{"golden", json::parse(R"([{"sourceEntryId":"ent_1","expected":{"need":1.5}}])")},
        {"reason", "r"}},
       R"({"pending":true,"flagged":2})",
       "HELD, NOT APPLIED — 2 golden row(s) would now expect exactly what a recently rejected "
       "batch submitted, so the change is waiting on a human verdict. The goldens are unchanged. "
       "Fix the extraction instead, or ask for `quorvex derive pending approve drv_1`.\n"},
      {{"update-goldens", d, "--golden-file", "golden.json", "--reason", "r"},
       "POST",
       p + "goldens",
       {{"golden", json::parse(R"([{"sourceEntryId":"ent_1","expected":{"need":1.5}}])")},
        {"reason", "r"}},
       R"({"pending":"true"})",
       "goldens replaced — recipe bumped to a new version: every source row re-pends and "
       "executors must re-pull (a batch pulled against the old version reconciles as stale).\n"},
      {{"override", d, "--row", "ent_1", "--set", "need=", "--set", " need =a=b", "--set", "x=1",
        "--reason", "r"},
       "POST",
       p + "override",
       {{"sourceEntryId", "ent_1"},
        {"cells", {{"need", {{"text", "a=b"}}}, {"x", {{"text", "1"}}}}},
        {"reason", "r"}},
       "{}",
       "recorded as human_override — the original acceptance record is untouched. If this is a "
       "rule rather than a one-off, adopt it as a golden row.\n"},
      {{"pending", "approve", d}, "POST", p + "pending-change/approve", {{"reason", ""}}, "{}", ""},
      {{"pending", "reject", d, "--reason", "no"},
       "POST",
       p + "pending-change/reject",
       {{"reason", "no"}},
       "",
       ""},
  };
  for (const auto& c : cases) {
    // Rows for revise and update-goldens register the same route twice, so the newest reply has to
    // win.
    server.on(c.method, c.path, Reply::json(c.answer));
    auto r = derive(c.args);
    ASSERT_EQ(r.status, 0) << r << c.args[0];
    auto req = server.requests().back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.path);
    if (c.method == "POST") {
      EXPECT_EQ(req.json(), c.body) << c.args[0];
    }
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // An empty response body prints as `null`; other answers are parsed and printed again with
    // two-space indentation.
    EXPECT_EQ(r.out, c.answer.empty() ? "null\n" : json::parse(c.answer).dump(2) + "\n");
  }
}

TEST_F(DeriveTest, OverrideAssignmentErrorsAndRefusals) {
  struct Case {
    std::vector<std::string> sets;
    std::string err;
  };
  // One bad assignment fails the whole command, even after a valid `a=1`. A code made of blanks
  // counts as empty because it is trimmed first, but the message quotes the text as it was typed.
  std::vector<Case> cases = {
      {{},
       "Error: at least one --set code=value is required — an override with no corrected "
       "cell has nothing to record\n"},
      {{"need"}, "Error: --set expects code=value, got 'need' (e.g. --set signal=中性)\n"},
      {{"a=1", "=x"}, "Error: --set '=x': empty column code\n"},
      {{" \t=x"}, "Error: --set ' \t=x': empty column code\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"override", "drv_1", "--row", "ent_1", "--reason", "r"};
    for (const auto& s : c.sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    auto r = derive(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // This has to come before the disable call below, which does reach the server and would be
  // recorded.
  EXPECT_TRUE(server.requests().empty());
  // A plain-text error body is carried into the message as it is, after the method, URL and
  // status.
  server.on("POST", std::string(kBase) + "/drv_1/disable", Reply::text("halted", 409));
  auto r = derive({"disable", "drv_1", "--reason", "r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: POST " + server.url() + kBase +
                       "/drv_1/disable failed: status=409 Conflict body=halted\n");
  // Calls run() directly, because derive() would supply the workspace whose absence is tested
  // here.
  r = run({"derive", "status", "drv_1", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("no workspace selected"));
}

}  // namespace
}  // namespace quorvex::testing
