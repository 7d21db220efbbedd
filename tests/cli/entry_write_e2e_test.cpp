// `entry create` and `entry update` end to end: the schema read, the typed values sent, the
// revision rules, and the failures before any write.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/conn_flags.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::StartsWith;

// Drives the entry commands through the real binary against the fake server and checks the printed
// text together with the exact requests. A write starts with a read of the sheet schema, which
// maps the column codes typed by the user to header ids and value types; an update also reads the
// entry, to send its revision along. The tests share these paths and this schema, and the request
// log grows within a test, so positions in it follow from the number of calls made so far.
constexpr const char* kSheet = "/v1/workspaces/ws_1/sheets/sht_1";
constexpr const char* kEntries = "/v1/workspaces/ws_1/sheets/sht_1/entries";
constexpr const char* kEntry = "/v1/workspaces/ws_1/sheets/sht_1/entries/ent_1";
constexpr const char* kSchema = R"({"id":"sht_1","headers":[
  {"id":"h_name","code":"name","meta":{"text":{"multiline":false}}},
  {"id":"h_amt","code":"amount","meta":{"number":{"precision":2}}},
  {"id":"h_done","code":"done","meta":"bool"},
  {"id":"h_day","code":"day","meta":{"date":{"with_time":false}}},
  {"id":"h_blob","code":"blob","meta":"json"},
  {"id":"h_Note","code":"Note"}]})";

// Serves the schema at kSheet for every test before its body runs; tests that need another schema
// register the route again. The server, run() and set_env() come from CliTest.
class EntryWriteTest : public CliTest {
 protected:
  EntryWriteTest() {
    // Far from UTC: a date read in the local zone would be off by hours.
    set_env("TZ", "America/Los_Angeles");
    server.on("GET", kSheet, Reply::json(kSchema));
  }
  // Adds the connection flags for the fake server, with ws_1 as the workspace, as the request
  // paths show. Tests of a missing workspace or of purely local checks call run() directly.
  RunResult entry(std::vector<std::string> args) {
    return run(with_conn({"entry"}, std::move(args), server.url()));
  }
  std::string url(const std::string& path) const { return server.url() + path; }
};

TEST_F(EntryWriteTest, CreateSendsTypedValues) {
  server.on("POST", kEntries, Reply::json(R"({"id":"ent_9","revision":0})", 201));
  // Covers several parsing rules at once. The first "=" ends the code, or "name=Ada" would be an
  // unknown column; blanks around codes and dates are dropped; and the later name replaces the
  // earlier one. The number goes out as the text "abc", without a local check.
  auto r = entry({"create", "sht_1", "--set", "name=Ada=Lovelace", "--set", " done =yes", "--set",
                  "amount=abc", "--set", "day= 2026-01-31 ", "--set", "blob={\"k\":[1,2]}", "--set",
                  "Note=", "--set", "name=Ada"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "created entry ent_9\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kSheet);
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, std::string("POST ") + kEntries);
  // Keys are header ids, not column codes, in byte order, so h_Note precedes h_amt. The date is
  // midnight UTC in microseconds: 1769817600 seconds times 1,000,000.
  EXPECT_EQ(
      reqs[1].body,
      R"({"values":{"h_Note":"empty","h_amt":{"number":"abc"},"h_blob":{"json":{"k":[1,2]}},)"
      R"("h_day":{"date":1769817600000000},"h_done":{"bool":true},"h_name":{"text":"Ada"}}})");

  // The id is a number, not a string, so the message shows "?" while the create still succeeds.
  server.on("POST", kEntries, Reply::json(R"({"id":5})"));
  r = entry({"create", "sht_1", "--set", "day=2026-01-31T09:00:00+08:00"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "created entry ?\n");
  // 09:00 at +08:00 is 01:00 UTC, one hour or 3600 seconds after the midnight value above. Each
  // create makes two requests, so the second POST is at index 3.
  EXPECT_EQ(server.requests().at(3).body, R"({"values":{"h_day":{"date":1769821200000000}}})");
}

TEST_F(EntryWriteTest, CreateRefusals) {
  // No connection flags are given, so the complaint about --set must come before any search for a
  // workspace or a server.
  auto r = run({"entry", "create", "sht_1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: create needs at least one --set code=value\n");
  r = run({"entry", "create", "sht_1", "--set", "a=1", "--url", server.url(), "--token", "t"});
  EXPECT_EQ(
      r.err,
      "Error: no workspace selected. Run `quorvex workspace use <ws_...>` or pass --workspace "
      "/ set QUORVEX_WORKSPACE.\n");
  EXPECT_TRUE(server.requests().empty());

  // Sorted by byte value, which puts the capital N first. Codes are case-sensitive, so "note" does
  // not match "Note".
  const std::string known = "Known: Note, amount, blob, day, done, name";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--set", "note=x"}, "Error: unknown column 'note' (not in sheet schema). " + known + "\n"},
      {{"--set", "name"}, "Error: invalid --set 'name': expected code=value\n"},
      {{"--set", " =1"}, "Error: invalid --set ' =1': empty column code\n"},
      {{"--set", "day=2026-01-31 09:00"},
       "Error: --set day=2026-01-31 09:00 (column 'day' is date)\n\nCaused by:\n    date column: "
       "'2026-01-31 09:00' is not a date the CLI can read. Use `YYYY-MM-DD` (e.g. 2026-01-31), "
       "`YYYY-MM-DD HH:MM:SS`, or an RFC 3339 timestamp (e.g. 2026-01-31T09:00:00+08:00). Times "
       "without a zone are read as UTC.\n"},
      {{"--set", "blob=[1,"},
       "Error: --set blob=[1, (column 'blob' is json)\n\nCaused by:\n    0: json column: '[1,' is "
       "not valid JSON (e.g. '{\"k\":1}', '[1,2]')\n    1: EOF while parsing a value at line 1 "
       "column 3\n"},
  };
  // Each bad assignment fails after the schema may have been read but before a write, which the
  // check for POST requests after the loop confirms. A single cause is printed without a number,
  // while two causes are numbered from 0.
  for (const auto& [set, want] : cases) {
    std::vector<std::string> args = {"create", "sht_1"};
    args.insert(args.end(), set.begin(), set.end());
    r = entry(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, want);
  }
  EXPECT_TRUE(server.requests_to("POST", kEntries).empty());

  // A schema without headers is treated as one with no columns, so the list after "Known:" is
  // empty and the user still gets the ordinary message.
  server.on("GET", kSheet, Reply::json(R"({"name":"no headers"})"));
  r = entry({"create", "sht_1", "--set", "name=x"});
  EXPECT_EQ(r.err, "Error: unknown column 'name' (not in sheet schema). Known: \n");
  server.on("GET", kSheet, Reply::text("missing", 404));
  r = entry({"create", "sht_1", "--set", "name=x"});
  EXPECT_EQ(r.err, "Error: fetch schema for sheet sht_1\n\nCaused by:\n    GET " + url(kSheet) +
                       " failed: status=404 Not Found body=missing\n");
  // Puts the working schema back, so that the next failure comes from the POST itself and not from
  // the schema read.
  server.on("GET", kSheet, Reply::json(kSchema));
  server.on("POST", kEntries, Reply::text("dup", 409));
  r = entry({"create", "sht_1", "--set", "name=x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: POST " + url(kEntries) + " failed: status=409 Conflict body=dup\n");
}

TEST_F(EntryWriteTest, HostileCodesListedAsKnownAreReplaced) {
  // A hostile schema's codes: an escape sequence, an OSC title set ended by BEL, a carriage
  // return and a NUL.
  server.on("GET", kSheet, Reply::json(R"({"headers":[
      {"id":"h1","code":"a\u001b[2J"},{"id":"h2","code":"\u001b]0;pwned\u0007"},
      {"id":"h3","code":"c\rd"},{"id":"h4","code":"n\u0000ul"}]})"));
  // Only update needs this reply: it reads the entry before it looks at the column codes.
  server.on("GET", kEntry, Reply::json(R"({"revision":7})"));
  // The UTF-8 bytes of U+FFFD, the replacement character. One stands in for each control
  // character, and the printable rest of the code remains.
  const std::string r = "\xEF\xBF\xBD";
  // The order shows that codes are sorted before the replacement: the escape byte 0x1B sorts ahead
  // of "a", whereas the replacement character would sort after the letters.
  const std::string want = "Error: unknown column 'nosuch' (not in sheet schema). Known: " + r +
                           "]0;pwned" + r + ", a" + r + "[2J, c" + r + "d, n" + r + "ul\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"create", "sht_1"},
                                        std::vector<std::string>{"update", "sht_1", "ent_1"}}) {
    SCOPED_TRACE(args.front());
    args.insert(args.end(), {"--set", "nosuch=1"});
    auto result = entry(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, want);
  }
}

TEST_F(EntryWriteTest, UpdateSendsTheCurrentRevision) {
  server.on("GET", kEntry, Reply::json(R"({"id":"ent_1","revision":7})"));
  server.on("PATCH", kEntry, Reply::json(R"({"id":"ent_1","revision":8})"));
  auto r = entry({"update", "sht_1", "ent_1", "--set", "done=no", "--set", "day=2026-01-31T09:00"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "updated entry ent_1 (revision 8)\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kSheet);
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, std::string("GET ") + kEntry);
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target, std::string("PATCH ") + kEntry);
  // 09:00 without a zone is read as UTC, 32400 seconds after midnight: 1769817600 + 32400 =
  // 1769850000. Read in the Los Angeles zone set by the fixture, it would be eight hours later.
  EXPECT_EQ(
      reqs[2].body,
      R"({"expectedRevision":7,"values":{"h_day":{"date":1769850000000000},"h_done":{"bool":false}}})");
}

TEST_F(EntryWriteTest, RevisionEdges) {
  struct Case {
    std::string current;  // the entry's revision as JSON
    std::string answer;   // the PATCH answer
    std::string sent;     // expectedRevision sent
    std::string shown;    // revision printed
  };
  // The revision shown is the one in the answer if that is an unsigned integer, and otherwise the
  // sent revision plus one. So "9", -1 and 9.0 are passed over and 7 gives 8, while 42 is shown as
  // it is.
  const Case cases[] = {
      {"7", "{}", "7", "8"},
      {"7", R"({"revision":"9"})", "7", "8"},
      {"7", R"({"revision":-1})", "7", "8"},
      {"7", R"({"revision":9.0})", "7", "8"},
      {"0", "null", "0", "1"},
      {"7", R"({"revision":42})", "7", "42"},
      {"18446744073709551614", "{}", "18446744073709551614", "18446744073709551615"},
      // The fallback never wraps past the largest revision.
      {"18446744073709551615", "{}", "18446744073709551615", "18446744073709551615"},
      {"18446744073709551615", R"({"revision":18446744073709551615})", "18446744073709551615",
       "18446744073709551615"},
  };
  for (const auto& c : cases) {
    server.on("GET", kEntry, Reply::json(R"({"revision":)" + c.current + "}"));
    server.on("PATCH", kEntry, Reply::json(c.answer));
    // The log keeps the requests of earlier cases. From this mark, the schema read is at +0, the
    // entry read at +1 and the PATCH at +2.
    size_t before = server.requests().size();
    auto r = entry({"update", "sht_1", "ent_1", "--set", "name=x"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "updated entry ent_1 (revision " + c.shown + ")\n") << c.current << c.answer;
    EXPECT_EQ(server.requests().at(before + 2).body,
              R"({"expectedRevision":)" + c.sent + R"(,"values":{"h_name":{"text":"x"}}})");
  }
  // A revision that is there but is no 64-bit count is named as sent; anything else is missing.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"revision":7.0})", "revision 7.0 is not a 64-bit count"},
      {R"({"revision":3.0})", "revision 3.0 is not a 64-bit count"},
      {R"({"revision":-1})", "revision -1 is not a 64-bit count"},
      {R"({"revision":1e2})", "revision 1e2 is not a 64-bit count"},
      {R"({"revision":18446744073709551616})",
       "revision 18446744073709551616 is not a 64-bit count"},
      {R"({"revision":"7"})", "current entry is missing a numeric `revision`"},
      {R"({"revision":null})", "current entry is missing a numeric `revision`"},
      {R"({})", "current entry is missing a numeric `revision`"},
      {R"([7])", "current entry is missing a numeric `revision`"},
      {"", "current entry is missing a numeric `revision`"},
  };
  for (const auto& [entry_body, message] : refused) {
    server.on("GET", kEntry, Reply::json(entry_body));
    size_t before = server.requests().size();
    // The column is unknown on purpose: if the assignments were checked first, the error would
    // name "nope" and not the revision.
    auto r = entry({"update", "sht_1", "ent_1", "--set", "nope=x"});
    EXPECT_EQ(r.status, 1);
    // The revision is judged before the assignments.
    EXPECT_EQ(r.err, fmt::format("Error: {}\n", message)) << entry_body;
    // Two more requests are the two reads, so no PATCH was sent with a revision that can't be
    // trusted to match.
    EXPECT_EQ(server.requests().size(), before + 2);
  }
}

TEST_F(EntryWriteTest, UpdateRefusals) {
  auto r = run({"entry", "update", "sht_1", "ent_1"});
  EXPECT_EQ(r.err, "Error: update needs at least one --set code=value\n");
  EXPECT_TRUE(server.requests().empty());
  server.on("GET", kEntry, Reply::json(R"({"revision":3})"));
  // Differs from the real code "name" only in its capital letter, and must not match it.
  r = entry({"update", "sht_1", "ent_1", "--set", "Name=x"});
  EXPECT_EQ(r.err,
            "Error: unknown column 'Name' (not in sheet schema). Known: Note, amount, blob, day, "
            "done, name\n");
  // An unknown code is reported only after both reads.
  EXPECT_EQ(server.requests().size(), 2u);
  server.on("GET", kEntry, Reply::text("gone", 404));
  r = entry({"update", "sht_1", "ent_1", "--set", "name=x"});
  EXPECT_EQ(r.err, "Error: GET " + url(kEntry) + " failed: status=404 Not Found body=gone\n");
  server.on("GET", kEntry, Reply::json(R"({"revision":3})"));
  // The reads succeed here, so the conflict comes from the PATCH. The server's status and body are
  // passed on and nothing is printed as updated.
  server.on("PATCH", kEntry, Reply::text("stale", 409));
  r = entry({"update", "sht_1", "ent_1", "--set", "name=x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: PATCH " + url(kEntry) + " failed: status=409 Conflict body=stale\n");
}

TEST_F(EntryWriteTest, IdsAreEncodedInPaths) {
  // An unencoded slash would add a path segment, and an unencoded question mark in the entry id
  // would start the query. The replies are registered under the encoded paths, so an unencoded
  // request would miss them.
  const std::string sheet = "/v1/workspaces/ws_1/sheets/a%2Fb";
  server.on("GET", sheet, Reply::json(kSchema));
  server.on("GET", sheet + "/entries/e%20%3F1", Reply::json(R"({"revision":1})"));
  server.on("PATCH", sheet + "/entries/e%20%3F1", Reply::json("{}"));
  auto r = entry({"update", "a/b", "e ?1", "--set", "name=x"});
  ASSERT_EQ(r.status, 0) << r;
  // The message shows the id as typed, not in its encoded form. The PATCH answer has no revision,
  // so 1 + 1 = 2 is printed.
  EXPECT_EQ(r.out, "updated entry e ?1 (revision 2)\n");
  // A hostile id in the answer cannot drive the terminal.
  server.on("POST", sheet + "/entries", Reply::json(R"({"id":"ent\u001b]0;x\u0007"})"));
  r = entry({"create", "a/b", "--set", "name=x"});
  EXPECT_EQ(r.out, "created entry ent\uFFFD]0;x\uFFFD\n");
}

}  // namespace
}  // namespace quorvex::testing
