// entry query / entry delete, task start / close, log and context end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "support/answer_shapes.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;

// Drives the command-line program against a scripted server and checks the exit status, both
// output streams, the requests that arrived and the binding file left in the working directory. A
// test registers replies with server.on, runs a command, then inspects the result; registering the
// same method and path again replaces the reply for later runs. Recorded requests pile up within a
// test, so checks after several runs use back() or a total count. with_conn supplies URL, token
// and workspace, while tests about a missing or bound workspace spell out their flags.
class LedgerTest : public CliTest {
 protected:
  // Connection flags of every run here.
  std::vector<std::string> with_conn(std::vector<std::string> args) {
    for (const char* a : {"--url", "", "--token", "tok", "--workspace", "ws_1"}) args.push_back(a);
    // Fills the empty placeholder after --url, since the URL is known only at run time while the
    // list above holds literals. Six elements were just appended, so the placeholder is fifth from
    // the end: {"context"} has grown to 7 elements, and index 7 - 5 = 2 is the slot after --url.
    // Flags added to the end of that list shift the slot, and the 5 must change with them.
    args[args.size() - 5] = server.url();
    return args;
  }
  // Gives the column codes that rows are printed with: hdr_a is name, hdr_b is price, hdr_c is
  // seen. hdr_zz has no header here, which is why the first test expects that value under its raw
  // id.
  static constexpr const char* kSchema =
      R"({"id":"sht_1","headers":[{"id":"hdr_a","code":"name","meta":"text"},)"
      R"({"id":"hdr_b","code":"price","meta":"number"},{"id":"hdr_c","code":"seen","meta":"date"}]})";
};

// The first item sends hdr_c before hdr_a, yet its row starts with name, so the order of the
// answer does not decide the order of the pairs. The date counts microseconds since 1970:
// 1769821200000000 / 1000000 is 1769821200 seconds, or 2026-01-31T01:00:00Z. An id that is missing
// or not a string prints as "?", and values that are missing or not an object leave nothing after
// the tab.
TEST_F(LedgerTest, EntryQueryPrintsRowsAsCodeValuePairs) {
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1", Reply::json(kSchema));
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/entries", Reply::json(R"({"items":[
    {"id":"ent_1","values":{"hdr_c":{"date":1769821200000000},"hdr_a":{"text":"Tea"},
                            "hdr_b":{"number":"12.50"},"hdr_zz":{"bool":true}}},
    {"id":"ent_2","values":{}},
    {"id":"ent_3"},
    {"values":{"hdr_a":"empty"}},
    {"id":7,"values":[1,2]},
    {"id":"ent_\u001b[31m","values":{"hdr_a":{"text":"line\nbreak\u0007"}}}
  ],"nextCursor":null})"));
  auto r = run(with_conn({"entry", "query", "sht_1"}));
  ASSERT_EQ(r.status, 0) << r;
  // Control characters in the answer come out as U+FFFD (bytes EF BF BD), so the line feed in
  // "line\nbreak" cannot split a row and the escape character does not reach the terminal. The
  // literal is cut before "break" because b is a hex digit and would be read as part of the \xBD
  // escape.
  EXPECT_EQ(r.out,
            "ent_1\tname=Tea  price=12.50  seen=2026-01-31T01:00:00Z  hdr_zz=true\n"
            "ent_2\t\n"
            "ent_3\t\n"
            "?\tname=empty\n"
            "?\t\n"
            "ent_\xEF\xBF\xBD[31m\tname=line\xEF\xBF\xBD"
            "break\xEF\xBF\xBD\n");
  EXPECT_EQ(r.err, "");
  // The order matters: the schema is fetched before the entries. Without --limit the entries
  // target has no query at all, so no default is sent.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/workspaces/ws_1/sheets/sht_1");
  EXPECT_EQ(reqs[1].target, "/v1/workspaces/ws_1/sheets/sht_1/entries");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok");
}

TEST_F(LedgerTest, EntryQueryLimitAndEmptyAnswers) {
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1", Reply::json(kSchema));
  // An object without items, items of the wrong type, an array at the top level and an empty body
  // are all read as zero rows, and the command still exits with 0.
  for (const char* body : {R"({"items":[]})", "{}", R"({"items":{}})", "[]", ""}) {
    server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/entries", Reply::json(body));
    auto r = run(with_conn({"entry", "query", "sht_1", "--limit", "0"}));
    ASSERT_EQ(r.status, 0) << r << body;
    EXPECT_EQ(r.out, "(no rows)\n") << body;
  }
  // A limit of 0 is passed on as typed and is not mistaken for an absent flag.
  EXPECT_EQ(server.requests().back().target, "/v1/workspaces/ws_1/sheets/sht_1/entries?limit=0");
}

TEST_F(LedgerTest, EntryQueryFailures) {
  // The schema comes first; its failure names the sheet as typed.
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_9", Reply::text("nope", 404));
  auto r = run(with_conn({"entry", "query", "sht_9"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: fetch schema for sheet sht_9\n\nCaused by:\n    GET " + server.url() +
                       "/v1/workspaces/ws_1/sheets/sht_9 failed: status=404 Not Found body=nope\n");
  // Only the schema request arrived, since its failure ends the command before the entries are
  // asked for. The same total is checked again at the end of the test, which shows that the three
  // refused runs in between sent nothing.
  EXPECT_EQ(server.requests().size(), 1u);

  // No workspace anywhere: refused before any request.
  r = run({"entry", "query", "sht_1", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: no workspace selected."));
  r = run({"entry", "delete", "sht_1", "ent_1", "--url", server.url(), "--token", "t"});
  EXPECT_THAT(r.err, HasSubstr("Error: no workspace selected."));
  r = run({"entry", "query", "sht_1", "--url", server.url(), "--workspace", "ws_1"});
  EXPECT_THAT(r.err, HasSubstr("Error: no token configured."));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LedgerTest, IdsGoIntoPathsEncoded) {
  // Ids are typed by people and come from files and answers: a "/" or "?" in one must not reach
  // another route.
  server.on("GET", "/v1/workspaces/w%2F1/sheets/s%3Fx%3D1", Reply::json("{}"));
  // Routes are registered in encoded form and without a query: "/" is %2F, "?" is %3F and "=" is
  // %3D. The run below adds ?limit=3 and still matches, so the limit has to be checked on the
  // recorded target.
  server.on("GET", "/v1/workspaces/w%2F1/sheets/s%3Fx%3D1/entries", Reply::json("{}"));
  auto r = run({"entry", "query", "s?x=1", "--url", server.url(), "--token", "t", "--workspace",
                "w/1", "--limit", "3"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().at(1).target,
            "/v1/workspaces/w%2F1/sheets/s%3Fx%3D1/entries?limit=3");

  server.on("DELETE", "/v1/workspaces/w%2F1/sheets/s%3Fx%3D1/entries/e%20%231", Reply::empty(204));
  r = run({"entry", "delete", "s?x=1", "e #1", "--url", server.url(), "--token", "t", "--workspace",
           "w/1"});
  ASSERT_EQ(r.status, 0) << r;
  // The message shows the id as typed, while the path carried %20 for the space and %23 for "#". A
  // bare "#" would begin a fragment, and the rest of the id would be missing from the request.
  EXPECT_EQ(r.out, "deleted entry e #1\n");

  // The dots stay as they are, but with its slash encoded "../x" remains one path segment and does
  // not climb to the parent path.
  server.on("GET", "/v1/workspaces/w%2F1/sheets/..%2Fx/ledger-log", Reply::json("[]"));
  r = run({"log", "../x", "--url", server.url(), "--token", "t", "--workspace", "w/1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().target,
            "/v1/workspaces/w%2F1/sheets/..%2Fx/ledger-log?limit=50");
}

TEST_F(LedgerTest, EntryDelete) {
  // The answer has a body that says nothing about the entry, and the command does not print it;
  // the id in the success message is the one from the command line.
  server.on("DELETE", "/v1/workspaces/ws_1/sheets/sht_1/entries/ent_1",
            Reply::json(R"({"ignored":true})"));
  auto r = run(with_conn({"entry", "delete", "sht_1", "ent_1"}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "deleted entry ent_1\n");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "DELETE");
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");

  // 410 is not treated as "already deleted": it fails like other error statuses, with the server's
  // body at the end of the message.
  server.on("DELETE", "/v1/workspaces/ws_1/sheets/sht_1/entries/ent_2", Reply::text("gone", 410));
  r = run(with_conn({"entry", "delete", "sht_1", "ent_2"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: DELETE " + server.url() +
                       "/v1/workspaces/ws_1/sheets/sht_1/entries/ent_2 failed: status=410 Gone "
                       "body=gone\n");
}

TEST_F(LedgerTest, LogAndContextPrintPrettyJson) {
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/ledger-log",
            Reply::json(R"({"b":1,"a":[],"c":{"z":null,"y":"é\n"}})"));
  auto r = run(with_conn({"log", "sht_1"}));
  ASSERT_EQ(r.status, 0) << r;
  // Members are printed sorted by name at each level, whatever order was sent: b, a, c becomes a,
  // b, c, and z, y becomes y, z. Empty containers stay on one line, and é is written as itself
  // while the line feed keeps its escape.
  EXPECT_EQ(r.out,
            "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {\n    \"y\": \"é\\n\",\n    \"z\": null\n"
            "  }\n}\n");
  // Without --limit this command sends a default of 50; context, further down, sends 20.
  EXPECT_EQ(server.requests().back().target,
            "/v1/workspaces/ws_1/sheets/sht_1/ledger-log?limit=50");
  r = run(with_conn({"log", "sht_1", "--limit", "7"}));
  EXPECT_EQ(server.requests().back().target, "/v1/workspaces/ws_1/sheets/sht_1/ledger-log?limit=7");

  server.on("GET", "/v1/workspaces/ws_1/ledger/context", Reply::json(R"([{}, 3])"));
  r = run(with_conn({"context"}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "[\n  {},\n  3\n]\n");
  EXPECT_EQ(server.requests().back().target, "/v1/workspaces/ws_1/ledger/context?limit=20");
  // An answer without a body prints as null and counts as success here, whereas `openapi export`
  // fails on the same 204.
  server.on("GET", "/v1/workspaces/ws_1/ledger/context", Reply::empty(204));
  r = run(with_conn({"context", "--limit", "1"}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(server.requests().back().target, "/v1/workspaces/ws_1/ledger/context?limit=1");

  // A 200 whose body is not JSON is an error, and standard output stays empty, so a reader at the
  // end of a pipe never gets the raw text.
  server.on("GET", "/v1/workspaces/ws_1/ledger/context", Reply::text("not json", 200));
  r = run(with_conn({"context"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: parse JSON response of GET " + server.url() +
                               "/v1/workspaces/ws_1/ledger/context?limit=20"));
}

// `log`, `context` and `openapi export` print from the answer's checked text: the bytes the
// value's pretty writer gives, on every shape large answers take (`log`), and on the one that
// mixes them all (`context`, `openapi export` to standard output and to a file).
TEST_F(LedgerTest, PrintedAnswersAreTheTreeWritersBytes) {
  for (const auto& [shape, text] : answer_shapes(40)) {
    SCOPED_TRACE(shape);
    auto value = platform::read_json_exact(text);
    ASSERT_TRUE(value);
    // The expected bytes come from the library's own reader and writer applied to the same text.
    // The writer ends without a line feed; the command adds one on standard output, hence pretty +
    // "\n" below.
    const std::string pretty = platform::write_json_pretty(*value);
    server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/ledger-log", Reply::json(text));
    auto r = run(with_conn({"log", "sht_1"}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, pretty + "\n");
    EXPECT_EQ(r.err, "");
  }
  std::string all = "[";
  // Joins the shapes into one array. The string has size 1 only while it is just "[", so the first
  // element gets no comma before it.
  for (const auto& [shape, text] : answer_shapes(40)) all += (all.size() > 1 ? "," : "") + text;
  all += "]";
  const std::string pretty = platform::write_json_pretty(*platform::read_json_exact(all));
  server.on("GET", "/v1/workspaces/ws_1/ledger/context", Reply::json(all));
  server.on("GET", "/openapi.json", Reply::json(all));
  for (auto args : {with_conn({"context"}),
                    std::vector<std::string>{"openapi", "export", "--url", server.url()}}) {
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, pretty + "\n");
    EXPECT_EQ(r.err, "");
  }
  // With --out the document goes to the file byte for byte, without the line feed that standard
  // output gets, so the reported count equals pretty.size(). The notice goes to standard error and
  // standard output stays empty.
  auto r = run({"openapi", "export", "--url", server.url(), "--out", "doc.json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote doc.json (" + std::to_string(pretty.size()) + " bytes)\n");
  EXPECT_EQ(read_file(cwd() / "doc.json"), pretty);
}

// A failed answer of `openapi export` says why, whatever the body: an empty or non-JSON body
// cannot be decoded, and a status outside 2xx is reported without reading it.
TEST_F(LedgerTest, OpenapiExportFailures) {
  const std::vector<std::string> args = {"openapi", "export", "--url", server.url()};
  server.on("GET", "/openapi.json", Reply::empty(204));
  auto r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: decode openapi json\n\nCaused by:\n    EOF while parsing a value at line 1 "
            "column 0\n");
  // Valid JSON followed by more text is refused as well. {"a":1} takes columns 1 to 7 and the
  // space column 8, so the stray x is reported at column 9.
  server.on("GET", "/openapi.json", Reply::json("{\"a\":1} x"));
  r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: decode openapi json\n\nCaused by:\n    trailing characters at line 1 column "
            "9\n");
  // The 200000-byte body must not show up in the message, which is compared whole and holds the
  // status alone.
  server.on("GET", "/openapi.json", Reply::text(std::string(200000, 'x'), 503));
  r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: openapi export: status 503 Service Unavailable\n");
}

// Member names are never copied whole: a column name of a megabyte is printed from the answer's
// text, and a header id sent with escapes still finds its column code.
TEST_F(LedgerTest, EntryQueryLongAndEscapedColumnNames) {
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1", Reply::json(kSchema));
  std::string name;
  for (int i = 0; i < 100000; ++i) name += i % 1000 == 0 ? "\\u00e9\\u001b" : "abcdefghij";
  std::string shown;
  for (int i = 0; i < 100000; ++i) shown += i % 1000 == 0 ? "\xc3\xa9\xEF\xBF\xBD" : "abcdefghij";
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/entries",
            Reply::json(R"({"items":[{"id":"ent_1","values":{")" + name +
                        R"(":{"text":"long"},"hdr_\u0061":{"text":"Tea"}}}]})"));
  auto r = run(with_conn({"entry", "query", "sht_1"}));
  ASSERT_EQ(r.status, 0) << r;
  // "hdr_a" sorts before the long name, whose first byte is that of "é".
  EXPECT_EQ(r.out, "ent_1\tname=Tea  " + shown + "=long\n");
}

TEST_F(LedgerTest, TaskStartCreatesABindingInTheCurrentDirectory) {
  server.on("POST", "/v1/workspaces/ws_1/tasks",
            Reply::json(R"({"id":"task_1","intent":"x","status":"open"})", 201));
  // The intent holds non-ASCII text and quotes: the request body must escape the quotes and leave
  // the other characters as UTF-8.
  auto r = run(with_conn({"task", "start", "--intent", "需求 \"8\""}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "[task bound in .quorvex]\n");
  EXPECT_EQ(r.out, "{\n  \"id\": \"task_1\",\n  \"intent\": \"x\",\n  \"status\": \"open\"\n}\n");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.body, R"({"intent":"需求 \"8\""})");
  EXPECT_EQ(req.header("content-type"), "application/json");
  // Only the task id is stored. The workspace came from a flag and is not written to the binding,
  // unlike the bound workspace that the next test sees kept.
  EXPECT_EQ(read_file(cwd() / ".quorvex"), "{\n  \"task\": \"task_1\"\n}");
}

TEST_F(LedgerTest, TaskStartKeepsTheBoundWorkspaceOfTheNearestBinding) {
  write_binding(R"({"workspace":"ws_b","task":"task_old"})");
  std::filesystem::create_directories(cwd() / "sub" / "deeper");
  server.on("POST", "/v1/workspaces/ws_b/tasks", Reply::json(R"({"id":"task_2"})"));
  // Started two directories below the binding and without --workspace, so both the workspace in
  // the path and the file to update have to come from searching upwards. No new file is expected
  // in the lower directory; the notice gives the full path of the one that was changed.
  auto r = run_in(cwd() / "sub" / "deeper",
                  {"task", "start", "--intent", "i", "--url", server.url(), "--token", "t"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "[task bound in " + (cwd() / ".quorvex").string() + "]\n");
  EXPECT_EQ(read_file(cwd() / ".quorvex"),
            "{\n  \"workspace\": \"ws_b\",\n  \"task\": \"task_2\"\n}");
  // The old task travelled as the header of the request that replaced it.
  EXPECT_EQ(server.requests().at(0).header("x-quorvex-task"), "task_old");
}

TEST_F(LedgerTest, TaskStartFailures) {
  // An id that is not a string, a missing id, an array and an empty body end alike: the request
  // succeeded, so the command cannot simply report a failed start.
  for (const char* body : {R"({"id":5})", R"({})", R"([])", ""}) {
    server.on("POST", "/v1/workspaces/ws_1/tasks", Reply::json(body));
    auto r = run(with_conn({"task", "start", "--intent", "i"}));
    EXPECT_EQ(r.status, 1) << body;
    EXPECT_EQ(r.out, "");
    // The server made a task whose id cannot be read: the report says so, and how to find it.
    EXPECT_EQ(r.err,
              "Error: the server made a task, but its id could not be read from the answer and it "
              "was not bound in .quorvex; `quorvex context` lists the open tasks, and `quorvex "
              "task close --task <id>` closes one\n\nCaused by:\n    task id in response\n")
        << body;
  }
  server.on("POST", "/v1/workspaces/ws_1/tasks", Reply::text("busy", 503));
  auto r = run(with_conn({"task", "start", "--intent", "i"}));
  EXPECT_EQ(r.err, "Error: POST " + server.url() +
                       "/v1/workspaces/ws_1/tasks failed: status=503 Service Unavailable "
                       "body=busy\n");
  // Checked once after all the runs, so it covers the unreadable ids as well as the 503: none of
  // them may leave a binding behind.
  EXPECT_FALSE(std::filesystem::exists(cwd() / ".quorvex"));
}

TEST_F(LedgerTest, TaskCloseClearsTheBinding) {
  write_binding(R"({"workspace":"ws_1","task":"task_1"})");
  server.on("POST", "/v1/workspaces/ws_1/tasks/task_1/close",
            Reply::json(R"({"status":"closed","id":"task_1"})"));
  set_env("QUORVEX_TASK", "task_env");  // plays no part in choosing the task to close
  auto r = run({"task", "close", "--url", server.url(), "--token", "t"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "[task binding cleared in " + (cwd() / ".quorvex").string() + "]\n");
  EXPECT_EQ(r.out, "{\n  \"id\": \"task_1\",\n  \"status\": \"closed\"\n}\n");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.body, "null");
  EXPECT_EQ(req.header("content-type"), "application/json");
  // Just the task member is removed; the workspace stays, and with it the file.
  EXPECT_EQ(read_file(cwd() / ".quorvex"), "{\n  \"workspace\": \"ws_1\"\n}");
}

TEST_F(LedgerTest, TaskCloseOfAnotherTaskStillClearsTheBoundOne) {
  write_binding(R"({"task":"task_1"})");
  server.on("POST", "/v1/workspaces/ws_1/tasks/task_9/close", Reply::empty(204));
  // --task wins over the binding for choosing what to close, yet the bound task_1 is cleared
  // although task_9 was the one closed.
  auto r = run(with_conn({"task", "close", "--task", "task_9"}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "null\n");
  // Nothing is left in the binding, so the file goes.
  EXPECT_FALSE(std::filesystem::exists(cwd() / ".quorvex"));
}

TEST_F(LedgerTest, TaskCloseWithoutATask) {
  write_binding(R"({"workspace":"ws_1"})");
  set_env("QUORVEX_TASK", "task_env");
  auto r = run({"task", "close", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: no task bound — pass --task <task_…> or run `quorvex task start`\n");
  // A task made only of spaces counts as no task, so it gives the same error and no request with
  // blanks in its path.
  write_binding(R"({"workspace":"ws_1","task":"  "})");
  r = run({"task", "close", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.err, "Error: no task bound — pass --task <task_…> or run `quorvex task start`\n");
  EXPECT_TRUE(server.requests().empty());

  // A failed close leaves the binding as it was.
  write_binding(R"({"workspace":"ws_1","task":"task_1"})");
  server.on("POST", "/v1/workspaces/ws_1/tasks/task_1/close", Reply::text("no", 409));
  r = run({"task", "close", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The compact text is still there. A rewrite would have produced the indented form seen in the
  // other tests, so this also shows that the file was not touched.
  EXPECT_EQ(read_file(cwd() / ".quorvex"), R"({"workspace":"ws_1","task":"task_1"})");
}

}  // namespace
}  // namespace quorvex::testing
