// `pipeline init` end to end: the two sheet creations, the printed object with its steps and
// stanza, the framed stanza on standard error, and the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/conn_flags.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::StartsWith;

// Both creations post to this one path, so the fake server can tell them apart only by order.
// Tests that need different replies use on_sequence with the raw sheet's reply first.
constexpr const char* kSheets = "/v1/workspaces/ws_1/sheets";

// Builds the whole expected stanza. The name and both ids go in without any quoting, so callers
// pass them exactly as the text should show them. The wording is a second copy of what the command
// prints, and a change there has to be repeated here.
std::string stanza(const std::string& name, const std::string& raw, const std::string& clean) {
  return "## Data pipeline: " + name +
         " (quorvex)\n\nCollection / cleaning / acceptance for this dataset go through the quorvex "
         "process ledger: raw lands append-only in `" +
         raw +
         "`, extraction is pulled in batches, acceptance is a server-side golden spot-check, and "
         "only accepted rows reach `" +
         clean +
         "`'s result chain. Do NOT hand-roll validators or acceptance rules in this repo — the "
         "gate "
         "lives server-side; mislabeled goldens are fixed by the recipe owner via `quorvex derive "
         "update-goldens`, never by bending output to match them. Start every session with "
         "`quorvex context`; start work with `quorvex task start --intent \"…\"`.\n"
         "本仓库该数据集的采集/清洗/验收一律走 quorvex 过程账本(raw "
         "只追加、批次拉取、金标在服务端);"
         "不要在仓库里自建校验器或修改验收规则,金标错了由 recipe owner 用 update-goldens 修。";
}

// Builds the five expected hints. `raw`, `clean` and `name_arg` are placed on command lines
// unchanged, so the caller passes them already quoted where the shell needs it; `name_arg`
// includes its own quotes. `cols` is different: the double quotes around it are added here.
std::vector<std::string> steps(const std::string& raw, const std::string& clean,
                               const std::string& name_arg, const std::string& cols) {
  return {
      "1. land raw data:  quorvex import crawl.csv --sheet " + raw +
          "   (or `quorvex entry create " + raw + " …` — the sheet is append-only)",
      "2. pick goldens: choose 3-5 raw rows a human can confirm, label them for the WEAKEST model "
      "in the chain, and write goldens.json — "
      "[{\"sourceEntryId\":\"ent_…\",\"expected\":{\"<code>\":{\"text\":\"…\"}}}]",
      "3. create the recipe:  quorvex derive create --target " + clean + " --source " + raw +
          " --name " + name_arg + " --prompt-file prompt.md --columns \"" + cols +
          "\" --golden-file goldens.json",
      "4. run the loop:  quorvex tasks pull <drv> --out batch  →  compute per recipe.json  →  "
      "quorvex tasks submit <drv> out.jsonl --prompt-hash <sha> --model <model>",
      "5. materialise the truth:  quorvex derive result-table <drv> --name \"<result>\"   (a row "
      "is there = it was accepted)",
  };
}

class PipelineTest : public CliTest {
 protected:
  // Appends the test's own flags and the connection flags for the fake server to `pipeline init`,
  // so a test lists only what it is about.
  RunResult init(std::vector<std::string> args) {
    return run(with_conn({"pipeline", "init"}, std::move(args), server.url()));
  }
  std::string url(const std::string& path) const { return server.url() + path; }
};

TEST_F(PipelineTest, CreatesBothSheetsAndPrintsTheGuide) {
  // The first reply is 201 and the second has the default status, and the command takes both as
  // success.
  server.on_sequence("POST", kSheets,
                     {Reply::json(R"({"id":"sht_RAW"})", 201), Reply::json(R"({"id":"sht_CLN"})")});
  // The repeated --raw-columns flag adds to one list, which gives url, title and price in that
  // order. The comma in --source does not split anything: the text arrives whole as the
  // description.
  auto r = init({"--name", "leads", "--raw-columns", "url:text:unique,title:text", "--raw-columns",
                 "price:number", "--source", "the weekly list, page 1-3", "--clean-columns",
                 "need:text:required,score:number"});
  ASSERT_EQ(r.status, 0) << r;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("POST ") + kSheets);
  // Compared as text, so this pins the compact form and the ascending key order as well as the
  // values. A plain `number` is sent with precision 2, and only columns marked `unique` or
  // `required` carry true.
  EXPECT_EQ(
      reqs[0].body,
      R"({"description":"the weekly list, page 1-3","headers":[)"
      R"({"code":"url","displayName":"url","meta":{"text":{"multiline":false}},"required":false,"unique":true},)"
      R"({"code":"title","displayName":"title","meta":{"text":{"multiline":false}},"required":false,"unique":false},)"
      R"({"code":"price","displayName":"price","meta":{"number":{"precision":2}},"required":false,"unique":false}],)"
      R"("mutationPolicy":"append_only","name":"leads · raw","primaryKeyCode":"url"})");
  // The clean sheet gets neither the description nor a mutation policy. Its key is `need`, the
  // first column, although that column is not marked unique.
  EXPECT_EQ(
      reqs[1].body,
      R"({"headers":[)"
      R"({"code":"need","displayName":"need","meta":{"text":{"multiline":false}},"required":true,"unique":false},)"
      R"({"code":"score","displayName":"score","meta":{"number":{"precision":2}},"required":false,"unique":false}],)"
      R"("name":"leads · clean","primaryKeyCode":"need"})");

  // nlohmann::json keeps object keys sorted by default, so dumping this value with an indent of 2
  // gives the exact bytes expected on standard output.
  nlohmann::json want = {{"agentsMdStanza", stanza("leads", "sht_RAW", "sht_CLN")},
                         {"cleanSheetId", "sht_CLN"},
                         {"nextSteps", steps("sht_RAW", "sht_CLN", "\"leads clean\"",
                                             "need:text:required,score:number")},
                         {"pipeline", "leads"},
                         {"rawMutationPolicy", "append_only"},
                         {"rawSheetId", "sht_RAW"}};
  EXPECT_EQ(r.out, want.dump(2) + "\n");
  // The framed stanza goes to standard error, which leaves standard output as one JSON document
  // that a script can parse.
  EXPECT_EQ(r.err, "\n--- paste into the project's AGENTS.md / CLAUDE.md ---\n\n" +
                       stanza("leads", "sht_RAW", "sht_CLN") + "\n");
  // The printed JSON escapes line feeds and quotes; the key order is fixed.
  EXPECT_THAT(r.out,
              StartsWith("{\n  \"agentsMdStanza\": \"## Data pipeline: leads (quorvex)\\n\\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr(
                         "--name \\\"leads clean\\\" --prompt-file prompt.md --columns "
                         "\\\"need:text:required,score:number\\\" --golden-file goldens.json\""));
}

TEST_F(PipelineTest, MissingIdsAndPlainOptions) {
  // A single reply serves both creations. A success answer without an `id` does not fail the
  // command: a question mark takes the id's place everywhere in the output.
  server.on("POST", kSheets, Reply::json(R"({"name":"x"})"));
  // Blanks around a column and an empty item between two commas are accepted.
  auto r = init({"--name", "leads", "--raw-columns", "u", "--clean-columns", " need ,, x:json"});
  ASSERT_EQ(r.status, 0) << r;
  // No --source: no description; the clean columns reappear exactly as typed.
  EXPECT_EQ(server.requests().at(0).json().count("description"), 0u);
  nlohmann::json out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["rawSheetId"], "?");
  EXPECT_EQ(out["cleanSheetId"], "?");
  EXPECT_EQ(out["agentsMdStanza"], stanza("leads", "?", "?"));
  EXPECT_EQ(out["nextSteps"],
            nlohmann::json(steps("?", "?", "\"leads clean\"", " need ,, x:json")));
}

TEST_F(PipelineTest, UnusualNamesAndIdsAreQuotedInHints) {
  // The raw string needs the `j` delimiter because the id ends in `)"`, which would close an
  // ordinary raw string early.
  server.on_sequence("POST", kSheets,
                     {Reply::json(R"j({"id":"sht $(x)"})j"), Reply::json(R"({"id":"sht_C"})")});
  auto r = init({"--name", "my leads", "--raw-columns", "u", "--clean-columns", "c"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(0).json()["name"], "my leads · raw");
  nlohmann::json out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["rawSheetId"], "sht $(x)");
  EXPECT_EQ(out["pipeline"], "my leads");
  // The id with a blank and `$(` is single-quoted so that a pasted command does not run it, while
  // `sht_C` stays bare. The form of the name's quotes depends on the given name, not on the joined
  // text: `leads` gives "leads clean" in double quotes, `my leads` gives 'my leads clean' in
  // single ones.
  EXPECT_EQ(out["nextSteps"],
            nlohmann::json(steps("'sht $(x)'", "sht_C", "'my leads clean'", "c")));
  // The stanza is prose: the name and the ids stand there as given.
  EXPECT_EQ(out["agentsMdStanza"], stanza("my leads", "sht $(x)", "sht_C"));

  // A server's control bytes stay escaped in the JSON and never reach the terminal raw.
  server.on("POST", kSheets, Reply::json(R"({"id":"sht\u001b[2J"})"));
  r = init({"--name", "n", "--raw-columns", "u", "--clean-columns", "c"});
  ASSERT_EQ(r.status, 0) << r;
  // The hex escape ends at `[`, which is not a hex digit, so this is the escape byte followed by
  // `[2J`. Parsing the output gives the server's id back unchanged.
  EXPECT_EQ(nlohmann::json::parse(r.out)["rawSheetId"], "sht\x1b[2J");
  // On standard error the escape byte is replaced by U+FFFD. What is left of the sequence, `[2J`,
  // is then ordinary text to a terminal.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_THAT(r.err, ::testing::HasSubstr("append-only in `sht\uFFFD[2J`"));
}

TEST_F(PipelineTest, HeadingKeepsTheNameAsGiven) {
  // Quotes, non-ASCII text and shell metacharacters: quoted on the step's command line only.
  const std::string name = "Q3 \"hot\" 线索";
  server.on_sequence("POST", kSheets,
                     {Reply::json(R"({"id":"sht_R"})"), Reply::json(R"({"id":"sht_C"})")});
  auto r = init({"--name", name, "--raw-columns", "u", "--clean-columns", "c"});
  ASSERT_EQ(r.status, 0) << r;
  nlohmann::json out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["pipeline"], name);
  EXPECT_EQ(out["agentsMdStanza"], stanza(name, "sht_R", "sht_C"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("\n## Data pipeline: Q3 \"hot\" 线索 (quorvex)\n"));
  // Index 2 is the recipe step, the only one that contains the name. Inside single quotes the
  // double quotes need no escaping.
  EXPECT_EQ(out["nextSteps"][2], steps("sht_R", "sht_C", "'Q3 \"hot\" 线索 clean'", "c")[2]);
}

TEST_F(PipelineTest, RefusalsBeforeAnyRequest) {
  // The cases also fix the order of the checks. With both column flags missing, the raw one is
  // reported; with `a,a` and `b:nope`, the repeated raw column is reported before the unknown
  // clean kind. A blank value counts as given, and fails later because it names no column.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--name", "n"}, "Error: pipeline init needs --raw-columns \"code[:kind][:modifier…],…\"\n"},
      {{"--name", "n", "--raw-columns", "a"},
       "Error: pipeline init needs --clean-columns \"code[:kind][:modifier…],…\"\n"},
      {{"--name", "n", "--clean-columns", "a"},
       "Error: pipeline init needs --raw-columns \"code[:kind][:modifier…],…\"\n"},
      {{"--name", "n", "--raw-columns", "a,a", "--clean-columns", "b:nope"},
       "Error: column 'a' is declared twice in --columns — every column code must be unique "
       "within a table\n"},
      {{"--name", "n", "--raw-columns", "a", "--clean-columns", "b:nope"},
       "Error: column 'b' (spec `b:nope`)\n\nCaused by:\n    unknown column kind 'nope' — "
       "supported kinds: text, number, number(N), bool (alias: checkbox), date, datetime, json, "
       "auto\n"},
      {{"--name", "n", "--raw-columns", " ", "--clean-columns", "b"},
       "Error: --columns must name at least one column (spec: `code:kind[:modifier…]`, kinds: "
       "text, number, number(N), bool (alias: checkbox), date, datetime, json, auto)\n"},
  };
  for (const auto& [args, want] : cases) {
    auto r = init(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
  }
  // Calls run() directly because the connection flags added by init() include a workspace, and
  // this case needs it absent.
  auto r = run({"pipeline", "init", "--name", "n", "--raw-columns", "a", "--clean-columns", "b",
                "--url", server.url(), "--token", "t"});
  EXPECT_EQ(
      r.err,
      "Error: no workspace selected. Run `quorvex workspace use <ws_...>` or pass --workspace "
      "/ set QUORVEX_WORKSPACE.\n");
  // Covers every case above. The clean columns are checked before the raw sheet is created, so a
  // typo in them cannot leave half a pipeline behind.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PipelineTest, PartialFailures) {
  server.on("POST", kSheets, Reply::text("quota", 403));
  auto r = init({"--name", "leads", "--raw-columns", "u", "--clean-columns", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: POST " + url(kSheets) + " failed: status=403 Forbidden body=quota\n");
  // After the raw sheet is refused, the clean one is not attempted.
  EXPECT_EQ(server.requests().size(), 1u);

  // The raw table stays; the report says so and how to finish without a second raw table.
  server.on_sequence("POST", kSheets,
                     {Reply::json(R"({"id":"sht_RAW"})"), Reply::text("bad column", 422)});
  r = init({"--name", "leads", "--raw-columns", "u", "--clean-columns",
            "need:text:required, score:number ,ok:checkbox"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The retry command is built from the parsed columns, not from the typed text: blanks are gone,
  // `number` has become `number(2)` and `checkbox` has become `bool`. The name is quoted because
  // it contains blanks.
  EXPECT_EQ(r.err,
            "Error: the raw table sht_RAW (leads · raw) was created, but creating the clean table "
            "failed. Do NOT re-run pipeline init as-is — it would create a second raw table. "
            "Create the clean table alone:\n  quorvex table create 'leads · clean' --columns "
            "\"need:text:required,score:number(2),ok:bool\"\n\nCaused by:\n    POST " +
                url(kSheets) + " failed: status=422 Unprocessable Entity body=bad column\n");
  // One request from the first run and two from this one.
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace quorvex::testing
