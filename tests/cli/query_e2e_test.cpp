// `query` end to end: body wrapping and flags, the row table and its summary, raw output, the
// byte formats streamed to --out or standard output, and the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/conn_flags.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kQuery = "/v1/workspaces/ws_1/query";

class QueryTest : public CliTest {
 protected:
  // Adds the connection flags after `query` and the test's own arguments, so that requests reach
  // kQuery on the fake server.
  RunResult query(std::vector<std::string> args) {
    return run(with_conn({"query"}, std::move(args), server.url()));
  }
};

TEST_F(QueryTest, BodyWrapsBareOperationsAndAddsFlags) {
  struct Case {
    std::vector<std::string> args;
    json body;
  };
  // An object with a `query` key is taken as the full body; anything else, arrays and plain
  // strings included, is wrapped under `query`. Flags win over what the body says: --explain turns
  // false into true, and --limit replaces the whole `page` object, so the cursor in the last case
  // is gone.
  std::vector<Case> cases = {
      {{"--json", R"({"select":{"from":"sht_1"}})"},
       {{"query", {{"select", {{"from", "sht_1"}}}}}}},
      {{"--json", R"({"query":{"a":1},"explain":false})", "--explain"},
       {{"query", {{"a", 1}}}, {"explain", true}}},
      {{"--json", R"({"select":{}})", "--limit", "100", "--as-of", "7"},
       {{"query", {{"select", json::object()}}}, {"asOf", 7}, {"page", {{"limit", 100}}}}},
      {{"--json", "[1,2]"}, {{"query", {1, 2}}}},
      {{"--json", R"("text")"}, {{"query", "text"}}},
      {{"--json", R"({"query":1,"page":{"cursor":"c"},"asOf":1})", "--limit", "5", "--as-of", "9"},
       {{"query", 1}, {"page", {{"limit", 5}}}, {"asOf", 9}}},
  };
  server.on("POST", kQuery, Reply::json(R"({"items":[]})"));
  for (const auto& c : cases) {
    auto r = query(c.args);
    ASSERT_EQ(r.status, 0) << r;
    auto req = server.requests().back();
    EXPECT_EQ(req.json(), c.body) << c.args[1];
    // Compact, keys in ascending order.
    EXPECT_EQ(req.body, c.body.dump()) << c.args[1];
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("authorization"), "Bearer t");
  }
}

TEST_F(QueryTest, QueryTextSources) {
  // An empty object is enough of an answer here, since only the request bodies and the failures
  // matter.
  server.on("POST", kQuery, Reply::json("{}"));
  // The relative --file path is resolved against the command's working directory.
  write_file(cwd() / "q.json", R"({"select":{"f":1}})");
  auto r = query({"--file", "q.json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().json(), (json{{"query", {{"select", {{"f", 1}}}}}}));
  // Without --json and --file the query is read from standard input, and the blanks around it do
  // no harm.
  set_stdin(" {\"s\":2}\n");
  r = query({});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().json(), (json{{"query", {{"s", 2}}}}));
  EXPECT_EQ(server.requests().size(), 2u);

  struct Failure {
    std::vector<std::string> args;
    std::string stdin_data;
    std::string err;
  };
  // Only the start of the message is compared, which leaves room for a parser's or the system's
  // own details. The ideographic space U+3000 counts as blank input. An explicit empty --json is a
  // parse error, not a missing query, and format names are case-sensitive. The last case has two
  // mistakes and shows that the query is parsed before the format is checked.
  std::vector<Failure> failures = {
      {{}, "", "Error: no query given — pass --json '<…>', --file <path>, or pipe JSON on stdin\n"},
      {{}, " \n\t\u3000", "Error: no query given"},
      {{"--json", ""}, "", "Error: parse query JSON\n"},
      {{"--file", "missing.json"}, "", "Error: read query file missing.json\n"},
      {{"--json", "{}", "--format", "Arrow"},
       "",
       "Error: unknown --format 'Arrow' (json | arrow | parquet)\n"},
      {{"--json", "{", "--format", "Arrow"}, "", "Error: parse query JSON\n"},
  };
  for (const auto& f : failures) {
    set_stdin(f.stdin_data);
    auto fr = query(f.args);
    EXPECT_EQ(fr.status, 1) << fr;
    EXPECT_THAT(fr.err, ::testing::StartsWith(f.err)) << fr;
    EXPECT_EQ(fr.out, "");
  }
  // Still the two requests from the successful runs: each failure stopped before sending.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(QueryTest, RowTableAndSummary) {
  // The rows cover a missing entryId, a plain string as a value, no values at all, and control
  // characters in the id, the key and the text.
  server.on("POST", kQuery, Reply::json(R"({"items":[
      {"values":{"b":{"text":"x"},"a":{"number":"1.50"}}},
      {"entryId":"ent_2","values":{"z":"empty"}},
      {"entryId":"ent_3","values":{}},
      {"entryId":"ent_\u001b","values":{"k\n":{"text":"a\nb"}}}
    ],"generation":12,"other":1})"));
  auto r = query({"--json", "{}"});
  ASSERT_EQ(r.status, 0) << r;
  // Columns are sorted by name and parted by two blanks; a row without an id has no tab either.
  // Each control character becomes U+FFFD, so one row stays on one line. The literal is split
  // before `b` because `b` is a hex digit and would be read as part of the escape.
  EXPECT_EQ(r.out,
            "a=1.50  b=x\n"
            "ent_2\tz=empty\n"
            "ent_3\t\n"
            "ent_\xEF\xBF\xBD\tk\xEF\xBF\xBD=a\xEF\xBF\xBD"
            "b\n");
  EXPECT_EQ(r.err, "# 4 row(s) · generation 12\n");

  // Sixty-four characters with a distinct first sixteen, to show that the summary cuts the hash
  // after exactly those.
  std::string hash(64, 'f');
  hash.replace(0, 16, "0123456789abcdef");
  server.on(
      "POST", kQuery,
      Reply::json(R"({"items":[{"entryId":"e"}],"generation":3,"resultHash":")" + hash + R"("})"));
  r = query({"--json", "{}"});
  EXPECT_EQ(r.out, "e\t\n");
  EXPECT_EQ(r.err, "# 1 row(s) · generation 3 · resultHash 0123456789abcdef…\n");

  server.on("POST", kQuery, Reply::json(R"({"items":[],"generation":5,"resultHash":"abc"})"));
  r = query({"--json", "{}"});
  EXPECT_EQ(r.out, "(no rows)\n");
  // A hash shorter than sixteen characters is shown whole, and the ellipsis is added all the same.
  EXPECT_EQ(r.err, "# 0 row(s) · generation 5 · resultHash abc…\n");

  // Without a generation that reads as an unsigned 64-bit integer there is no summary.
  for (const char* body :
       {R"({"items":[{"entryId":"e"}]})", R"({"items":[{}],"generation":-1})",
        R"({"items":[{}],"generation":"1"})", R"({"items":[{}],"generation":1.0})",
        R"({"items":[{}],"generation":1e400})",
        R"({"items":[{}],"generation":18446744073709551616})"}) {
    // The bodies include a negative number, a string, a float that happens to be whole, and
    // 18446744073709551616, which is one more than 64 unsigned bits can hold.
    server.on("POST", kQuery, Reply::json(body));
    r = query({"--json", "{}"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << body;
  }
  // An answer without an `items` array, even an empty body, is treated as no rows and not as an
  // error.
  for (const char* body : {"[]", "", R"({"items":{}})", "null"}) {
    server.on("POST", kQuery, Reply::json(body));
    r = query({"--json", "{}"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "(no rows)\n") << body;
  }
}

TEST_F(QueryTest, RawAndExplainPrintTheWholeAnswer) {
  server.on("POST", kQuery, Reply::json(R"({"items":[{"entryId":"e"}],"generation":1,"b":2})"));
  for (const char* flag : {"--raw", "--explain"}) {
    auto r = query({"--json", "{}", flag});
    ASSERT_EQ(r.status, 0) << r;
    // Fields the table leaves out, such as `b`, appear here; keys are sorted and no summary is
    // printed.
    EXPECT_EQ(r.out,
              "{\n  \"b\": 2,\n  \"generation\": 1,\n  \"items\": [\n    {\n      \"entryId\": "
              "\"e\"\n    }\n  ]\n}\n");
    EXPECT_EQ(r.err, "");
  }
  server.on("POST", kQuery, Reply::text("stale", 409));
  auto r = query({"--json", "{}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("POST " + server.url() + kQuery +
                               " failed: status=409 Conflict body=stale"));
}

TEST_F(QueryTest, ByteFormatsStreamToFileOrStdout) {
  // The explicit length keeps the bytes after the embedded zero, where a plain C string would
  // stop. Together with 0xff they show that the output is not treated as text.
  std::string bytes("ARROW1\0\x01\xff tail", 15);
  server.on("POST", kQuery, Reply{200, bytes, "application/vnd.apache.arrow.stream"});
  auto r = query({"--json", "{}", "--format", "arrow"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, bytes);
  EXPECT_EQ(r.err, "");
  auto req = server.requests().back();
  EXPECT_EQ(req.header("accept"), "application/vnd.apache.arrow.stream");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, R"({"query":{}})");

  // --raw makes no difference to a byte format. The reply still carries the Arrow content type, so
  // the command does not hold it against the format asked for.
  r = query({"--json", "{}", "--format", "parquet", "--out", "out.parquet", "--raw"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().header("accept"), "application/vnd.apache.parquet");
  EXPECT_EQ(read_file(cwd() / "out.parquet"), bytes);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote 15 bytes to out.parquet\n");

  // A refusal leaves the earlier file alone and nothing beside it.
  server.on("POST", kQuery, Reply::text("at generation 8", 409));
  r = query({"--json", "{}", "--format", "parquet", "--out", "out.parquet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: query failed: status=409 Conflict body=at generation 8\n");
  EXPECT_EQ(read_file(cwd() / "out.parquet"), bytes);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(cwd())) ++entries;
  // Only out.parquet is left, so no partial or temporary file remains.
  EXPECT_EQ(entries, 1);

  // A folder that is not there is known before the request, and refused then.
  const std::size_t sent = server.requests().size();
  r = query({"--json", "{}", "--format", "arrow", "--out", "nodir/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: write to nodir/x\n\nCaused by:\n    No such file or directory (os error 2)\n");
  // The count is unchanged: the query was not run for a result that could not be stored.
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(QueryTest, ByteTransportFailures) {
  // Uses run() because the address must differ from the fake server's. Port 1 on the loopback
  // address is expected to refuse the connection.
  auto r = run({"query", "--json", "{}", "--format", "arrow", "--url", "http://127.0.0.1:1",
                "--token", "t", "--workspace", "ws_1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: POST http://127.0.0.1:1/v1/workspaces/ws_1/query\n"));
  // The server sends status 200 and part of the body, then stops, so the failure comes after the
  // answer has begun. The one-second timeout passes in real time.
  server.on("POST", kQuery, Reply::stalled_body(200, "part"));
  r = query({"--json", "{}", "--format", "arrow", "--out", "o.arrow", "--timeout-secs", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: read response body\n"));
  EXPECT_FALSE(std::filesystem::exists(cwd() / "o.arrow"));
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(cwd())) ++entries;
  // Counting the folder's entries also rules out a partial file under some other name.
  EXPECT_EQ(entries, 0);
}

}  // namespace
}  // namespace quorvex::testing
