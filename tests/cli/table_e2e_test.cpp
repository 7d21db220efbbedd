// `table list|schema|describe|create|add-column|dedupe|delete|restore` end to end: the requests
// sent (method, path, body), the printed lines and result objects, and the error chains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/conn_flags.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::StartsWith;

constexpr const char* kSheets = "/v1/workspaces/ws_1/sheets";
constexpr const char* kSheet = "/v1/workspaces/ws_1/sheets/sht_1";
// Refusals that list the supported kinds end with this same text, so a new kind has to be added
// here too.
const std::string kKinds =
    "text, number, number(N), bool (alias: checkbox), date, datetime, json, auto";

// Each test scripts replies by method and path, runs the command, then checks its output and what
// the server recorded. A later script for a route replaces the earlier one, but recorded requests
// pile up for the whole test, so an index such as at(3) counts those of earlier runs as well.
class TableTest : public CliTest {
 protected:
  // `table <args…>` against the fake server in workspace ws_1.
  RunResult table(std::vector<std::string> args) {
    return run(with_conn({"table"}, std::move(args), server.url()));
  }
  // Requests in the order they arrived, for tests where that order is the point.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Request errors print the full URL, so expected texts must be built from the address the fake
  // server has in this run.
  std::string url(const std::string& path) const { return server.url() + path; }
};

TEST_F(TableTest, ListLines) {
  // A `deletedAt` that is present and not null marks the recycle bin whatever its type, so the
  // number 1 counts. `internal` has to be the JSON value true; the string "true" gives no mark. A
  // missing id prints as `?` and a missing name as nothing, so the bare 7 becomes a line with `?`
  // and a tab.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"items":[{"id":"sht_1","name":"Leads"},{"id":"sht_2","name":"Old","deletedAt":"2026-01-01T00:00:00Z"},)"
       R"({"id":"sht_3","name":"Sys","internal":true,"deletedAt":null},{"id":"sht_4","name":"Both","internal":true,"deletedAt":1},)"
       R"({"id":"sht_5","name":"S","internal":"true"},{"name":"NoId"},{"id":"sht_7"},7]})",
       "sht_1\tLeads\nsht_2\tOld\t[recycle-bin]\nsht_3\tSys\t[internal]\n"
       "sht_4\tBoth\t[recycle-bin,internal]\nsht_5\tS\n?\tNoId\nsht_7\t\n?\t\n"},
      {R"({"items":[]})", "(no sheets)\n"},
      {R"({})", "(no sheets)\n"},
      {R"({"items":"x"})", "(no sheets)\n"},
      {R"([])", "(no sheets)\n"},
      // A server's control bytes never reach the terminal or split a line.
      {R"({"items":[{"id":"sht_1","name":"a\u001b[31mb\nc"}]})", "sht_1\ta\uFFFD[31mb\uFFFDc\n"},
  };
  for (const auto& [body, want] : cases) {
    // Replaces the reply of the round before, so one command is run against each body in turn.
    server.on("GET", kSheets, Reply::json(body));
    auto r = table({"list"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, want) << body;
  }
  // Taken from the first run: the list is asked for without a query, and the token goes out as a
  // bearer header.
  EXPECT_EQ(server.requests().at(0).target, kSheets);
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer t");
}

TEST_F(TableTest, NeedsTokenAndWorkspaceBeforeAnyRequest) {
  auto r = run({"table", "list", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "Error: no workspace selected. Run `quorvex workspace use <ws_...>` or pass --workspace "
      "/ set QUORVEX_WORKSPACE.\n");
  r = run({"table", "restore", "sht_1", "--url", server.url(), "--workspace", "ws_1"});
  EXPECT_THAT(r.err, StartsWith("Error: no token configured."));
  // Both refusals above came before any traffic, although the server address was valid each time.
  EXPECT_TRUE(server.requests().empty());
  server.on("GET", kSheets, Reply::text("nope", 500));
  r = table({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The plain form of a request error: method, URL, status with its reason phrase, and the body as
  // received.
  EXPECT_EQ(r.err,
            "Error: GET " + url(kSheets) + " failed: status=500 Internal Server Error body=nope\n");
}

TEST_F(TableTest, Schema) {
  // The kind is the key of an object `meta` or the string itself, and an empty object falls back
  // to text. `required` counts when it is the JSON value true, so "yes" on the fourth header shows
  // no mark. A header without code and id is still listed, with `?` for both.
  server.on("GET", kSheet, Reply::json(R"({"name":"Leads","description":"  crawl the index  ",
    "headers":[
      {"id":"h1","code":"url","displayName":"URL","meta":{"text":{"multiline":false}},"required":true,"unique":true},
      {"id":"h2","code":"paid","displayName":"Paid","meta":"bool","unique":true},
      {"id":"h3","code":"at","meta":{"date":{"with_time":true}},"required":true},
      {"id":"h4","code":"n","displayName":"N","meta":{},"required":"yes"},
      {"displayName":"ghost"}]})"));
  auto r = table({"schema", "sht_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "sheet sht_1 (Leads)\n"
            "  description: crawl the index\n"
            "  code\tid\ttype\tname\n"
            "  url\th1\ttext\tURL [required,unique]\n"
            "  paid\th2\tbool\tPaid [unique]\n"
            "  at\th3\tdate\t [required]\n"
            "  n\th4\ttext\tN\n"
            "  ?\t?\ttext\tghost\n");
  // Shared by the bodies below, all of which count as having no description.
  const std::string none =
      "  description: (none — a raw table's description is the crawl brief the collect "
      "instruction hands you; empty means nobody wrote one)\n";
  // Blank text, a number, null and an answer that is not an object all lead to the same output.
  // Headers that are absent, empty or not an array likewise print as none.
  for (const char* body : {R"({"description":"   ","headers":[]})", R"({"description":7})",
                           R"({"description":null,"headers":{}})", "[]"}) {
    server.on("GET", kSheet, Reply::json(body));
    r = table({"schema", "sht_1"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "sheet sht_1 ()\n" + none + "  code\tid\ttype\tname\n(no headers)\n") << body;
  }
}

TEST_F(TableTest, DescribeWritesAndReads) {
  server.on("PATCH", kSheet,
            Reply::json(R"({"name":"Leads","description":"fetch the weekly list!"})"));
  auto r = table({"describe", "sht_1", " fetch the weekly list "});
  ASSERT_EQ(r.status, 0) << r;
  // Surrounding spaces are trimmed before the text is sent.
  EXPECT_EQ(server.requests().at(0).body, R"({"description":"fetch the weekly list"})");
  // The message repeats what the server returned.
  EXPECT_EQ(r.out,
            "{\n  \"description\": \"fetch the weekly list!\",\n"
            "  \"message\": \"brief set — the collect instruction now hands the agent: fetch the "
            "weekly list!\",\n  \"name\": \"Leads\",\n  \"sheetId\": \"sht_1\"\n}\n");

  server.on("PATCH", kSheet, Reply::json(R"({"description":null})"));
  // Text that is blank once trimmed clears the description: the request carries null, not an empty
  // string. The flag `--clear` further down sends the same body.
  r = table({"describe", "sht_1", "  "});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(1).body, R"({"description":null})");
  EXPECT_EQ(r.out,
            "{\n  \"description\": null,\n  \"message\": \"brief cleared — collection rounds on "
            "this table now start with none\",\n  \"name\": \"\",\n  \"sheetId\": \"sht_1\"\n}\n");
  // The answer's description is a number here. The result object passes it through as it came,
  // while the message treats anything but text as cleared.
  server.on("PATCH", kSheet, Reply::json(R"({"name":"L","description":5})"));
  r = table({"describe", "sht_1", "--clear"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(2).body, R"({"description":null})");
  EXPECT_EQ(r.out,
            "{\n  \"description\": 5,\n  \"message\": \"brief cleared — collection rounds on this "
            "table now start with none\",\n  \"name\": \"L\",\n  \"sheetId\": \"sht_1\"\n}\n");

  // Without text or `--clear` the command just reads: it sends a GET and adds a hint showing how
  // to set the description.
  server.on("GET", kSheet, Reply::json(R"({"name":"Leads"})"));
  r = table({"describe", "sht_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(3).method, "GET");
  EXPECT_EQ(r.out,
            "{\n  \"description\": null,\n  \"name\": \"Leads\",\n  \"next\": \"quorvex table "
            "describe sht_1 \\\"what to crawl and where from\\\"  # set it\",\n  \"sheetId\": "
            "\"sht_1\"\n}\n");
  // Four runs, four requests: a write is not followed by a second read, because its answer already
  // holds the stored text.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(TableTest, IdsAreEncodedInPathsAndQuotedInHints) {
  const std::string sid = "sht 1/../x";
  // The slashes become %2F, so the id stays one path segment and its `..` cannot climb to another
  // resource.
  const std::string path = "/v1/workspaces/ws_1/sheets/sht%201%2F..%2Fx";
  server.on("GET", path, Reply::json(R"({"name":"N","description":"d"})"));
  auto r = table({"describe", sid});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(0).target, path);
  // In the hint the id is shell-quoted because it holds spaces, so the command can be pasted as it
  // stands. The sheetId field keeps the raw id.
  EXPECT_EQ(r.out,
            "{\n  \"description\": \"d\",\n  \"name\": \"N\",\n  \"next\": \"quorvex table "
            "describe 'sht 1/../x' \\\"what to crawl and where from\\\"  # set it\",\n"
            "  \"sheetId\": \"sht 1/../x\"\n}\n");
  // The workspace id is encoded as well; a bare `?` would start the query and cut the path short.
  // No reply is scripted for this path, so the target sent is the sole thing checked.
  r = run({"table", "schema", "s", "--url", server.url(), "--token", "t", "--workspace", "w?s"});
  EXPECT_EQ(server.requests().at(1).target, "/v1/workspaces/w%3Fs/sheets/s");
}

TEST_F(TableTest, Create) {
  // The answer differs from the request on purpose, with name `srv` and header ids of its own, to
  // show which source each output field is taken from.
  server.on("POST", kSheets,
            Reply::json(R"({"id":"sht_9","name":"srv","primaryKeyHeaderId":"h1",
    "headers":[{"id":"h1","code":"id","meta":{"text":{"multiline":false}},"required":true},
               {"id":"h2","code":"amount","meta":{"number":{"precision":2}}},
               {"id":"h3","code":"paid","meta":"bool"},
               {"id":"h4","code":"day","meta":{"date":{"with_time":true}}},
               {"id":"h5","code":"blob","meta":{"json":{}}},
               {"id":"h6","code":"misc"}]})",
                        201));
  // Repeated `--columns` flags are joined in order. `checkbox` is sent as bool, `datetime` as a
  // date with a time, `number` without digits gets precision 2, and a bare code becomes text.
  auto r = table({"create", "Leads", "--columns", "id:text:required,amount:number", "--columns",
                  "paid:checkbox,day:datetime,blob:json,misc", "--description", "  the brief ",
                  "--append-only"});
  ASSERT_EQ(r.status, 0) << r;
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method + " " + req.target, std::string("POST ") + kSheets);
  EXPECT_EQ(req.header("content-type"), "application/json");
  // Keys are in byte order. The column declared first is sent as primaryKeyCode; the next test
  // shows the same for a column without `required`.
  EXPECT_EQ(
      req.body,
      R"({"description":"the brief","headers":[)"
      R"({"code":"id","displayName":"id","meta":{"text":{"multiline":false}},"required":true,"unique":false},)"
      R"({"code":"amount","displayName":"amount","meta":{"number":{"precision":2}},"required":false,"unique":false},)"
      R"({"code":"paid","displayName":"paid","meta":"bool","required":false,"unique":false},)"
      R"({"code":"day","displayName":"day","meta":{"date":{"with_time":true}},"required":false,"unique":false},)"
      R"({"code":"blob","displayName":"blob","meta":{"json":{}},"required":false,"unique":false},)"
      R"({"code":"misc","displayName":"misc","meta":{"text":{"multiline":false}},"required":false,"unique":false}],)"
      R"("mutationPolicy":"append_only","name":"Leads","primaryKeyCode":"id"})");
  // The columns come from the answer's headers but the name from the command, so it is `Leads` and
  // not `srv`. primaryKeyCode is found by matching the answer's primaryKeyHeaderId, h1, to a
  // header's code. The hint gives a sample value by kind for four columns and stands `…` for the
  // other two.
  EXPECT_EQ(
      r.out,
      "{\n"
      "  \"columns\": [\n"
      "    {\n      \"code\": \"id\",\n      \"id\": \"h1\",\n      \"kind\": \"text\",\n"
      "      \"required\": true,\n      \"unique\": false\n    },\n"
      "    {\n      \"code\": \"amount\",\n      \"id\": \"h2\",\n      \"kind\": \"number\",\n"
      "      \"required\": false,\n      \"unique\": false\n    },\n"
      "    {\n      \"code\": \"paid\",\n      \"id\": \"h3\",\n      \"kind\": \"bool\",\n"
      "      \"required\": false,\n      \"unique\": false\n    },\n"
      "    {\n      \"code\": \"day\",\n      \"id\": \"h4\",\n      \"kind\": \"date\",\n"
      "      \"required\": false,\n      \"unique\": false\n    },\n"
      "    {\n      \"code\": \"blob\",\n      \"id\": \"h5\",\n      \"kind\": \"json\",\n"
      "      \"required\": false,\n      \"unique\": false\n    },\n"
      "    {\n      \"code\": \"misc\",\n      \"id\": \"h6\",\n      \"kind\": \"text\",\n"
      "      \"required\": false,\n      \"unique\": false\n    }\n"
      "  ],\n"
      "  \"message\": \"created sheet sht_9 (Leads) · 6 column(s): id text · amount number · "
      "paid bool · day date · blob json · misc text\",\n"
      "  \"mutationPolicy\": \"append_only\",\n"
      "  \"name\": \"Leads\",\n"
      "  \"next\": \"quorvex entry create sht_9 --set id=… --set amount=0 --set paid=true "
      "--set day=2026-01-31 …  # write a row · quorvex table add-column sht_9 --columns "
      "\\\"code:kind\\\" to add more\",\n"
      "  \"primaryKeyCode\": \"id\",\n"
      "  \"sheetId\": \"sht_9\"\n"
      "}\n");
}

TEST_F(TableTest, CreateWithAMalformedAnswer) {
  // There is no sheet id, and the primary key id h9 matches none of the headers, so both print as
  // `?`. The exit status stays 0 because the server did accept the request.
  server.on("POST", kSheets,
            Reply::json(R"({"primaryKeyHeaderId":"h9","headers":[{"id":"h1","code":"a"}]})"));
  auto r = table({"create", "N", "--columns", "a"});
  ASSERT_EQ(r.status, 0) << r;
  // Without `--description` and `--append-only` their keys are left out of the body instead of
  // being sent as null or a default.
  EXPECT_EQ(server.requests().at(0).body,
            R"({"headers":[{"code":"a","displayName":"a","meta":{"text":{"multiline":false}},)"
            R"("required":false,"unique":false}],"name":"N","primaryKeyCode":"a"})");
  EXPECT_EQ(
      r.out,
      "{\n  \"columns\": [\n    {\n      \"code\": \"a\",\n      \"id\": \"h1\",\n"
      "      \"kind\": \"text\",\n      \"required\": false,\n      \"unique\": false\n    }\n"
      "  ],\n  \"message\": \"created sheet ? (N) · 1 column(s): a text\",\n"
      "  \"name\": \"N\",\n  \"next\": \"quorvex entry create ? --set a=…  # write a row · "
      "quorvex table add-column ? --columns \\\"code:kind\\\" to add more\",\n"
      "  \"primaryKeyCode\": \"?\",\n  \"sheetId\": \"?\"\n}\n");
  // Headers that are not an array give an empty column list. With no column to show, the hint has
  // no `--set` part.
  server.on("POST", kSheets, Reply::json(R"({"id":"s","headers":{}})"));
  r = table({"create", "N", "--columns", "a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"columns\": [],\n  \"message\": \"created sheet s (N) · 0 column(s): \",\n"
            "  \"name\": \"N\",\n  \"next\": \"quorvex entry create s   # write a row · quorvex "
            "table add-column s --columns \\\"code:kind\\\" to add more\",\n"
            "  \"primaryKeyCode\": \"?\",\n  \"sheetId\": \"s\"\n}\n");
}

TEST_F(TableTest, CreateRefusals) {
  // The flag is absent altogether; the case below with just a comma and spaces has its own
  // message.
  auto r = table({"create", "N"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: create needs at least one column: --columns \"code[:kind][:modifier…],…\" "
            "(kinds: " +
                kKinds + ")\n");
  // Column checks come before the token check.
  r = run({"table", "create", "N", "--columns", "a:Text"});
  // Kind names are case-sensitive, so `Text` is unknown although `text` is supported. The run has
  // no connection flags, yet the column error is the one reported.
  EXPECT_EQ(r.err,
            "Error: column 'a' (spec `a:Text`)\n\nCaused by:\n    unknown column kind 'Text' — "
            "supported kinds: " +
                kKinds + "\n");
  r = table({"create", "N", "--columns", " , "});
  EXPECT_EQ(r.err,
            "Error: --columns must name at least one column (spec: `code:kind[:modifier…]`, "
            "kinds: " +
                kKinds + ")\n");
  // The number parser's own error is kept as the second cause, below the message that states the
  // allowed range.
  r = table({"create", "N", "--columns", "a:number(x)"});
  EXPECT_EQ(r.err,
            "Error: column 'a' (spec `a:number(x)`)\n\nCaused by:\n"
            "    0: bad number precision 'x' — N must be a whole number 0..=10\n"
            "    1: invalid digit found in string\n");
  // All four refusals are settled from the command line alone.
  EXPECT_TRUE(server.requests().empty());
  // From here the request does go out, and a refusal by the server is printed without added
  // context.
  server.on("POST", kSheets, Reply::text("quota", 409));
  r = table({"create", "N", "--columns", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: POST " + url(kSheets) + " failed: status=409 Conflict body=quota\n");
}

TEST_F(TableTest, AddColumn) {
  server.on("GET", kSheet, Reply::json(R"({"headers":[{"id":"h1","code":"id"}]})"));
  // Counts the headers created, so that each answer carries a different id.
  int n = 0;
  // Echoes code, meta and unique but leaves `required` out, which makes it possible to tell answer
  // data from request data in the output.
  server.on("POST", std::string(kSheet) + "/headers", [&n](const RecordedRequest& req) {
    auto body = req.json();
    ++n;
    std::string meta = body.contains("meta") ? body["meta"].dump() : "null";
    return Reply::json(R"({"id":"hn)" + std::to_string(n) + R"(","code":)" + body["code"].dump() +
                       R"(,"meta":)" + meta + R"(,"unique":)" + body["unique"].dump() + "}");
  });
  auto r = table({"add-column", "sht_1", "--columns", "a,b:number(3):unique,c:datetime:required"});
  ASSERT_EQ(r.status, 0) << r;
  auto reqs = server.requests();
  // One GET for the present schema, then one POST per column in the order given.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kSheet);
  EXPECT_EQ(
      reqs[1].body,
      R"({"code":"a","displayName":"a","meta":{"text":{"multiline":false}},"required":false,"unique":false})");
  EXPECT_EQ(
      reqs[2].body,
      R"({"code":"b","displayName":"b","meta":{"number":{"precision":3}},"required":false,"unique":true})");
  // Column c is sent as required, but the output below shows false for it because the answer did
  // not confirm it.
  EXPECT_EQ(
      reqs[3].body,
      R"({"code":"c","displayName":"c","meta":{"date":{"with_time":true}},"required":true,"unique":false})");
  // Three columns get three samples in the hint and no trailing `…`, unlike the six-column table
  // above.
  EXPECT_EQ(r.out,
            "{\n  \"added\": [\n"
            "    {\n      \"code\": \"a\",\n      \"id\": \"hn1\",\n      \"kind\": \"text\",\n"
            "      \"required\": false,\n      \"unique\": false\n    },\n"
            "    {\n      \"code\": \"b\",\n      \"id\": \"hn2\",\n      \"kind\": \"number\",\n"
            "      \"required\": false,\n      \"unique\": true\n    },\n"
            "    {\n      \"code\": \"c\",\n      \"id\": \"hn3\",\n      \"kind\": \"date\",\n"
            "      \"required\": false,\n      \"unique\": false\n    }\n  ],\n"
            "  \"message\": \"added 3 column(s): a text · b number · c date to sht_1\",\n"
            "  \"next\": \"quorvex table schema sht_1  # confirm the codes + types, then quorvex "
            "entry create sht_1 --set a=… --set b=0 --set c=2026-01-31\",\n"
            "  \"sheetId\": \"sht_1\"\n}\n");
}

TEST_F(TableTest, AddColumnRefusals) {
  // A clash is found before anything is sent.
  server.on("GET", kSheet,
            Reply::json(R"({"headers":[{"id":"h1","code":"b"},{"id":"h2","code":"c"}]})"));
  // The clashing codes are named in the order typed, c then b, not in the schema's order b, c.
  auto r = table({"add-column", "sht_1", "--columns", "c,a,b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: sheet sht_1 already has column(s) c, b — a code exists once per table. Drop "
            "them from --columns (nothing was written, so re-run with the rest), or pick different "
            "codes. `quorvex table schema sht_1` lists what is there.\n");
  // That one request is the schema read. Checking all the codes first means a clash cannot leave
  // some columns added and others not.
  EXPECT_EQ(server.requests().size(), 1u);

  r = table({"add-column", "sht_1"});
  EXPECT_EQ(r.err,
            "Error: add-column needs at least one column: --columns \"code[:kind][:modifier…],…\" "
            "(kinds: " +
                kKinds + ")\n");
  // A code repeated within the flag needs no schema to detect, so it is refused without another
  // read.
  r = table({"add-column", "sht_1", "--columns", "a,a"});
  EXPECT_EQ(r.err,
            "Error: column 'a' is declared twice in --columns — every column code must be unique "
            "within a table\n");
  // Still the single request of the first run: neither a missing flag nor a repeated code reached
  // the server.
  EXPECT_EQ(server.requests().size(), 1u);

  // A failed schema read is wrapped with what the command was doing, and the request error becomes
  // its cause.
  server.on("GET", kSheet, Reply::text("gone", 404));
  r = table({"add-column", "sht_1", "--columns", "a"});
  EXPECT_EQ(r.err, "Error: read the current schema of sheet sht_1\n\nCaused by:\n    GET " +
                       url(kSheet) + " failed: status=404 Not Found body=gone\n");
}

TEST_F(TableTest, AddColumnPartialFailure) {
  server.on("GET", kSheet, Reply::json(R"({"headers":[]})"));
  const std::string headers = std::string(kSheet) + "/headers";
  // The first POST succeeds and the second is refused, so the command stops with one column
  // already on the server.
  server.on_sequence("POST", headers,
                     {Reply::json(R"({"id":"h1","code":"a"})"), Reply::text("bad precision", 422)});
  auto r = table({"add-column", "sht_1", "--columns", "a,b:number(3):unique,c:datetime:required"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // There is no undo for the column that landed, so the error gives a command for the rest. It
  // starts at the refused column b and includes c, which was not tried, with kinds and modifiers
  // kept.
  EXPECT_EQ(
      r.err,
      "Error: column 'b' was rejected after 1 already landed on sht_1 (a). Do NOT re-run this "
      "command as-is — the columns that landed would collide. Fix the spec and re-run with "
      "only what is left:\n  quorvex table add-column sht_1 --columns "
      "\"b:number(3):unique,c:datetime:required\"\n\ncause: POST " +
          url(headers) + " failed: status=422 Unprocessable Entity body=bad precision\n");
  // The schema read and two POSTs; nothing is sent for c after b fails.
  EXPECT_EQ(server.requests().size(), 3u);

  // The first column refused: the plain request error.
  server.on("POST", headers, Reply::text("no", 400));
  // With nothing landed the same command can be run again, so there is no advice on what is left.
  r = table({"add-column", "sht_1", "--columns", "x,y"});
  EXPECT_EQ(r.err, "Error: POST " + url(headers) + " failed: status=400 Bad Request body=no\n");
  // Two more than before: the schema read and the refused x. Column y is not tried.
  EXPECT_EQ(server.requests().size(), 5u);

  // Two landed, one without a code; the rest renders canonically; an odd id is quoted in the hint.
  const std::string odd = "/v1/workspaces/ws_1/sheets/s%20x";
  server.on("GET", odd, Reply::json(R"({"headers":[]})"));
  // The second answer is a success without a code. It still counts as landed and is shown as `?`.
  server.on_sequence(
      "POST", odd + "/headers",
      {Reply::json(R"({"id":"h1","code":"p"})"), Reply::json(R"({"id":"h2"})"), Reply::empty(503)});
  r = table({"add-column", "s x", "--columns", "p,q, r:checkbox ,s:number"});
  // The remaining specs are written anew from their parsed form: ` r:checkbox ` becomes `r:bool`,
  // and `s:number` becomes `s:number(2)` with its default precision spelled out.
  EXPECT_EQ(r.err,
            "Error: column 'r' was rejected after 2 already landed on s x (p, ?). Do NOT re-run "
            "this command as-is — the columns that landed would collide. Fix the spec and re-run "
            "with only what is left:\n  quorvex table add-column 's x' --columns "
            "\"r:bool,s:number(2)\"\n\ncause: POST " +
                url(odd + "/headers") + " failed: status=503 Service Unavailable body=\n");
}

TEST_F(TableTest, Dedupe) {
  // The user names columns by code, but the dedupe request takes header ids, so the source sheet
  // is read first to translate them.
  const char* source =
      R"({"headers":[{"id":"h_e","code":"email"},{"id":"h_d","code":"domain"},{"id":"h_n","code":"name"}]})";
  server.on("GET", std::string(kSheets) + "/SRC", Reply::json(source));
  server.on("POST", std::string(kSheets) + "/dedupe", Reply::json(R"({"id":"sht_new"})"));
  auto r = table({"dedupe", "SRC", "--name", "Unique leads", "--on", "email"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "created dedupe sheet sht_new (Unique leads) — distinct over [email]\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kSheets + "/SRC");
  // Without `--project` the new sheet takes the same columns it is distinct over.
  EXPECT_EQ(
      reqs[1].body,
      R"({"name":"Unique leads","onHeaderIds":["h_e"],"projectHeaderIds":["h_e"],"sourceSheetId":"SRC"})");

  // The order asked for differs from the schema's order here, so the body below shows which one is
  // kept.
  r = table({"dedupe", "SRC", "--name", "U", "--on", "domain,email", "--project", "name,email"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "created dedupe sheet sht_new (U) — distinct over [domain,email]\n");
  // Index 3 because each run makes two requests. The ids follow the flags: domain,email gives
  // h_d,h_e even though email comes first in the sheet.
  EXPECT_EQ(
      server.requests().at(3).body,
      R"({"name":"U","onHeaderIds":["h_d","h_e"],"projectHeaderIds":["h_n","h_e"],"sourceSheetId":"SRC"})");

  // A success without an id still exits normally and prints `?` in its place.
  server.on("POST", std::string(kSheets) + "/dedupe", Reply::json("{}"));
  r = table({"dedupe", "SRC", "--name", "U", "--on", "email"});
  EXPECT_EQ(r.out, "created dedupe sheet ? (U) — distinct over [email]\n");
}

TEST_F(TableTest, DedupeRefusals) {
  // A missing `--on` is refused before the source sheet is read.
  auto r = table({"dedupe", "SRC", "--name", "U"});
  EXPECT_EQ(r.err, "Error: dedupe needs --on with at least one column code\n");
  EXPECT_TRUE(server.requests().empty());
  server.on("GET", std::string(kSheets) + "/SRC",
            Reply::json(R"({"headers":[{"id":"h_e","code":"email"}]})"));
  r = table({"dedupe", "SRC", "--name", "U", "--on", "email", "--project", "phone"});
  EXPECT_EQ(r.err, "Error: column code 'phone' is not in the source sheet's schema\n");
  // Both codes are unknown, and the error names the one from `--on`, so that flag is resolved
  // first.
  r = table({"dedupe", "SRC", "--name", "U", "--on", "zip", "--project", "phone"});
  EXPECT_EQ(r.err, "Error: column code 'zip' is not in the source sheet's schema\n");
  // An answer without headers gets its own message; otherwise each code would be reported as
  // missing from the schema.
  server.on("GET", std::string(kSheets) + "/SRC", Reply::json(R"({"name":"x"})"));
  r = table({"dedupe", "SRC", "--name", "U", "--on", "email"});
  EXPECT_EQ(r.err, "Error: source sheet response carries no headers\n");
  // The refusals with a valid `--on` flag did read the source, but none went on to create a sheet.
  EXPECT_EQ(server.requests_to("POST", std::string(kSheets) + "/dedupe").size(), 0u);
}

TEST_F(TableTest, SoftDelete) {
  // The sheet is read before the delete, for its name and its state. A null `deletedAt` means it
  // is live.
  server.on("GET", kSheet, Reply::json(R"({"name":"Leads","deletedAt":null})"));
  server.on("DELETE", kSheet, Reply::empty(204));
  auto r = table({"delete", "sht_1", "--confirm"});
  ASSERT_EQ(r.status, 0) << r;
  // The read has to come first, as it decides whether a DELETE is needed at all.
  EXPECT_EQ(calls(), (std::vector<std::string>{std::string("GET ") + kSheet,
                                               std::string("DELETE ") + kSheet}));
  EXPECT_EQ(
      r.out,
      "{\n  \"deleted\": true,\n  \"message\": \"sheet sht_1 (Leads) moved to the recycle "
      "bin — rows are kept and it no longer counts against the workspace's sheet quota\",\n"
      "  \"mode\": \"soft\",\n  \"name\": \"Leads\",\n  \"next\": \"quorvex table restore "
      "sht_1  # undo · quorvex table delete sht_1 --hard --confirm  # destroy it for good\",\n"
      "  \"sheetId\": \"sht_1\"\n}\n");

  // Already in the recycle bin, so the command succeeds without sending a DELETE and can be
  // repeated without harm.
  server.on("GET", kSheet, Reply::json(R"({"name":"Leads","deletedAt":"2026-01-01T00:00:00Z"})"));
  r = table({"delete", "sht_1"});
  ASSERT_EQ(r.status, 0) << r;
  // Two requests from the first run plus one read.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(r.out,
            "{\n  \"deleted\": true,\n  \"message\": \"sheet sht_1 (Leads) was already in the "
            "recycle bin — nothing to do\",\n  \"mode\": \"soft\",\n  \"name\": \"Leads\",\n"
            "  \"next\": \"quorvex table restore sht_1  # undo · quorvex table delete sht_1 --hard "
            "--confirm  # destroy it for good\",\n  \"sheetId\": \"sht_1\"\n}\n");

  server.on("GET", kSheet, Reply::json(R"({"name":"Leads"})"));
  server.on("DELETE", kSheet, Reply::text("used by sht_2", 409));
  // A soft delete can be undone, so it goes ahead without `--confirm`: the DELETE is sent and the
  // server's 409 comes back.
  r = table({"delete", "sht_1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The context explains the usual reason for a refusal, and the server's body in the cause names
  // the sheet in the way.
  EXPECT_EQ(r.err,
            "Error: soft-delete sheet sht_1. A sheet that other derived sheets are built from "
            "cannot be deleted — delete those first (the error names them).\n\nCaused by:\n"
            "    DELETE " +
                url(kSheet) + " failed: status=409 Conflict body=used by sht_2\n");

  // The read fails before the command can tell a live sheet from a deleted one, so `--hard` has no
  // effect on this error.
  server.on("GET", kSheet, Reply::text("", 404));
  r = table({"delete", "sht_1", "--hard"});
  EXPECT_EQ(r.err, "Error: read sheet sht_1 before deleting it\n\nCaused by:\n    GET " +
                       url(kSheet) + " failed: status=404 Not Found body=\n");
}

TEST_F(TableTest, HardDelete) {
  const std::string entries = std::string(kSheet) + "/entries";
  server.on("GET", kSheet, Reply::json(R"({"name":"Leads"})"));
  // A live sheet cannot be purged even with `--confirm`; it has to pass through the recycle bin
  // first.
  auto r = table({"delete", "sht_1", "--hard", "--confirm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: sheet sht_1 (Leads) is live — only a table already in the recycle bin can be "
            "purged. Soft-delete it first:\n  quorvex table delete sht_1\nthen re-run with --hard "
            "--confirm.\n");
  // The refusal rests on the sheet read alone; rows are neither counted nor purged.
  EXPECT_EQ(server.requests().size(), 1u);
  // The name comes from the server, so its escape byte must be replaced in error texts as it is in
  // listings.
  server.on("GET", kSheet, Reply::json(R"({"name":"a\u001b[31m"})"));
  r = table({"delete", "sht_1", "--hard"});
  EXPECT_THAT(r.err, StartsWith("Error: sheet sht_1 (a\uFFFD[31m) is live"));

  server.on("GET", kSheet, Reply::json(R"({"name":"Leads","deletedAt":"x"})"));
  // The total is what matters here, which is why the request below asks for a single row and the
  // items are not used.
  server.on("GET", entries, Reply::json(R"({"total":1234,"items":[]})"));
  // Without `--confirm` a hard delete is a preview: it reads the sheet and the row count, sends no
  // purge and reports `deleted` as false.
  r = table({"delete", "sht_1", "--hard"});
  ASSERT_EQ(r.status, 0) << r;
  // The two refused runs made one request each, so this run's sheet read is index 2 and its count
  // is index 3.
  EXPECT_EQ(server.requests().at(3).target, entries + "?limit=1");
  EXPECT_EQ(r.out,
            "{\n  \"deleted\": false,\n  \"message\": \"preview only — nothing was destroyed. "
            "Purging sht_1 (Leads) would permanently delete the table and 1234 row(s); there is no "
            "restore afterwards\",\n  \"mode\": \"hard\",\n  \"name\": \"Leads\",\n  \"next\": "
            "\"quorvex table delete sht_1 --hard --confirm  # destroy it · quorvex table restore "
            "sht_1  # keep it instead\",\n  \"sheetId\": \"sht_1\",\n  \"wouldDestroyRows\": 1234\n"
            "}\n");
  EXPECT_EQ(server.requests().size(), 4u);

  // The count serves to inform, so failing to get it does not fail the preview. A server error, a
  // negative total, a string and 1.0 all count as unknown; a non-negative integer is needed.
  for (Reply reply : {Reply::text("x", 500), Reply::json(R"({"total":-1})"),
                      Reply::json(R"({"total":"12"})"), Reply::json(R"({"total":1.0})")}) {
    server.on("GET", entries, reply);
    r = table({"delete", "sht_1", "--hard"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.out, ::testing::HasSubstr("the table and an unknown number of row(s);"));
    // Null instead of 0, so that an unknown count cannot be taken for an empty table.
    EXPECT_THAT(r.out, ::testing::HasSubstr("\"wouldDestroyRows\": null\n"));
  }

  // Zero is a valid count and must be reported as 0, not as unknown.
  server.on("GET", entries, Reply::json(R"({"total":0})"));
  server.on("POST", std::string(kSheet) + "/purge", Reply::empty(204));
  // The loop above added two requests per round, so positions are taken relative to this point: 4
  // + 4 × 2 = 12.
  size_t before = server.requests().size();
  r = table({"delete", "sht_1", "--hard", "--confirm"});
  ASSERT_EQ(r.status, 0) << r;
  auto reqs = server.requests();
  // The sheet read, the row count and the purge. The count has to come before the purge, since
  // afterwards there are no rows left to count.
  ASSERT_EQ(reqs.size(), before + 3);
  EXPECT_EQ(reqs[before + 2].method + " " + reqs[before + 2].target,
            std::string("POST ") + kSheet + "/purge");
  EXPECT_EQ(reqs[before + 2].body, "{}");
  // destroyedRows stands in for the preview's wouldDestroyRows, and there is no next step to
  // suggest because a purge cannot be undone.
  EXPECT_EQ(r.out,
            "{\n  \"deleted\": true,\n  \"destroyedRows\": 0,\n  \"message\": \"sheet sht_1 "
            "(Leads) permanently deleted along with 0 row(s)\",\n  \"mode\": \"hard\",\n"
            "  \"name\": \"Leads\",\n  \"sheetId\": \"sht_1\"\n}\n");

  server.on("POST", std::string(kSheet) + "/purge", Reply::text("locked", 423));
  // The sheet read and the count succeed again; the failing purge is wrapped with its own context.
  r = table({"delete", "sht_1", "--hard", "--confirm"});
  EXPECT_EQ(r.err, "Error: purge sheet sht_1\n\nCaused by:\n    POST " + url(kSheet) +
                       "/purge failed: status=423 Locked body=locked\n");
}

TEST_F(TableTest, Restore) {
  const std::string path = std::string(kSheet) + "/restore";
  server.on("POST", path, Reply::json(R"({"name":"Leads"})"));
  auto r = table({"restore", "sht_1"});
  ASSERT_EQ(r.status, 0) << r;
  // The POST carries an empty JSON object, as the purge does, because the path already says all
  // that is needed.
  EXPECT_EQ(server.requests().at(0).body, "{}");
  EXPECT_EQ(r.out,
            "{\n  \"message\": \"sheet sht_1 (Leads) is back out of the recycle bin and counts "
            "against the workspace's sheet quota again\",\n  \"name\": \"Leads\",\n  \"next\": "
            "\"quorvex table schema sht_1  # confirm the columns survived\",\n  \"restored\": "
            "true,\n  \"sheetId\": \"sht_1\"\n}\n");
  // An answer without a name leaves the parentheses empty but still counts as a successful
  // restore.
  server.on("POST", path, Reply::json("{}"));
  r = table({"restore", "sht_1"});
  EXPECT_THAT(r.out, ::testing::HasSubstr("\"sheet sht_1 () is back out"));
  // Restoring puts the table back on the quota, so a refusal is wrapped with that explanation and
  // a way to free a slot. The server's reply stays as the cause.
  server.on("POST", path, Reply::text("at cap", 403));
  r = table({"restore", "sht_1"});
  EXPECT_EQ(r.err,
            "Error: restore sheet sht_1. Restoring puts the table back on the sheet quota, so a "
            "workspace already at its cap refuses until a slot is freed (quorvex table delete "
            "<other sid>).\n\nCaused by:\n    POST " +
                url(path) + " failed: status=403 Forbidden body=at cap\n");
}

}  // namespace
}  // namespace quorvex::testing
