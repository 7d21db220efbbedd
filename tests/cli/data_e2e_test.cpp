// `import` and `export` end to end: the multipart upload byte for byte, URLs and policies, the
// report with its row-error grouping, refusals, export bytes to a file (atomic replacement and
// modes) or standard output, and transfers larger than the process may hold.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/conn_flags.hpp"
#include "cli/raw_server.hpp"
#include "support/foreign_entry.hpp"
#include "support/no_core_dumps.hpp"
#include "support/run_cli.hpp"

// Runs the CLI against two kinds of server: the fixture's `server`, which records requests and
// answers by method and path, and RawServer, made on the spot for exact request bytes, cut bodies,
// silence and huge bodies. Replies are registered or the raw server is built first, then the
// command runs, and the test compares exit status, both output streams, the requests seen and the
// directory entries left behind. cmd() covers the plain runs; shell redirections, closed
// descriptors, another user, signals and a memory cap have launchers of their own.
extern char** environ;

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// These carry the ws_1 that with_conn() passes. They hold no query, while a recorded target does,
// such as `?name=crawl`, so tests that compare targets append it.
constexpr const char* kSheetImport = "/v1/workspaces/ws_1/sheets/sht_1/import";
constexpr const char* kNewImport = "/v1/workspaces/ws_1/sheets:import";
constexpr const char* kExport = "/v1/workspaces/ws_1/sheets/sht_1/export";

// Counts the entries directly inside `dir`, hidden ones included and links not followed. A
// temporary file left beside a destination therefore changes the number, which is how the tests
// below notice it.
std::size_t entries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

class DataTest : public CliTest {
 protected:
  // The words of `head` come first, then `args`, then the connection flags. An empty `url` stands
  // for the fixture's server; tests pass another to reach a RawServer or a port where nothing
  // answers.
  RunResult cmd(std::initializer_list<std::string> head, std::vector<std::string> args,
                const std::string& url = {}) {
    return run(with_conn(head, std::move(args), url.empty() ? server.url() : url));
  }
};

// The body libcurl's form layer must produce for one file part.
std::string multipart(const std::string& boundary, const std::string& disposition_name,
                      const std::string& type, const std::string& content) {
  // The line break before the closing boundary belongs to the delimiter and not to the file, so
  // content without a final newline must arrive without one. A break added to or taken from the
  // content shows up as a mismatch.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         disposition_name + "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n--" +
         boundary + "--\r\n";
}

TEST_F(DataTest, ImportSendsOneFilePartByteForByte) {
  struct Case {
    std::string file;
    std::string sent_name;
    std::string type;
  };
  // The type follows the extension whatever its case, so data.CSV is text/csv, and a name without
  // an extension goes as octets. A quote, CR or LF in a name is percent-encoded, because written
  // raw it would end the quoted name or the header line.
  std::vector<Case> cases = {
      {"data.CSV", "data.CSV", "text/csv"},
      {"book.xlsx", "book.xlsx",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"noext", "noext", "application/octet-stream"},
      {"a\"b\r\n.csv", "a%22b%0D%0A.csv", "text/csv"},
      // The type follows the name sent, so a name that is not UTF-8 goes as octets.
      {"bad\xff.csv", "upload", "application/octet-stream"},
  };
  // The explicit length carries the string past its embedded NUL, where a plain C string would
  // stop. The text has 17 bytes, so 18 takes in the literal's own terminator and the file ends in
  // a NUL too.
  std::string content("id,name\n1,\"x\"\r\n\0\xff", 18);
  for (const auto& c : cases) {
    // A fresh server for each case keeps requests() down to that case's single upload.
    RawServer raw(200, "application/json", R"({"rowsParsed":1})");
    write_file(cwd() / c.file, content);
    auto r = cmd({"import", c.file, "--sheet", "sht_1"}, {}, raw.url());
    ASSERT_EQ(r.status, 0) << r;
    auto reqs = raw.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& req = reqs[0];
    auto head_end = req.find("\r\n\r\n");
    std::string head = req.substr(0, head_end);
    std::string body = req.substr(head_end + 4);
    EXPECT_THAT(head, StartsWith("POST /v1/workspaces/ws_1/sheets/sht_1/import HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nAuthorization: Bearer t"));
    auto b = head.find("Content-Type: multipart/form-data; boundary=");
    ASSERT_NE(b, std::string::npos) << head;
    // 44 is the length of the `Content-Type: multipart/form-data; boundary=` prefix found above,
    // so this takes the rest of that header line. The boundary has to be read back from the
    // request because libcurl makes up a new one each time.
    std::string boundary = head.substr(b + 44, head.find("\r\n", b) - b - 44);
    EXPECT_EQ(body, multipart(boundary, c.sent_name, c.type, content)) << c.file;
    // The reply holds just rowsParsed; the two counts it lacks are printed as 0.
    EXPECT_EQ(r.out, "imported: 1 parsed, 0 inserted, 0 failed\n");
  }
}

TEST_F(DataTest, ImportUrlsAndPolicies) {
  write_file(cwd() / "crawl.csv", "a\n1\n");
  write_file(cwd() / "\xff\xfe.csv", "a\n");
  server.on("POST", kNewImport, Reply::json("{}"));
  server.on("POST", kSheetImport, Reply::json("{}"));
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // Without --sheet a new sheet is made, named by --new or else by the file name without its
  // extension; a name that is not UTF-8 falls back to `import`. With --sheet, --new has no effect,
  // and the two column flags become onUnknownColumns=add or =ignore. Names are encoded byte by
  // byte, so ü, two bytes in UTF-8, becomes %C3%BC.
  std::vector<Case> cases = {
      {{"crawl.csv"}, "/v1/workspaces/ws_1/sheets:import?name=crawl"},
      {{"crawl.csv", "--new", "my sheet/ü"},
       "/v1/workspaces/ws_1/sheets:import?name=my%20sheet%2F%C3%BC"},
      {{"\xff\xfe.csv"}, "/v1/workspaces/ws_1/sheets:import?name=import"},
      {{"crawl.csv", "--sheet", "sht_1"}, "/v1/workspaces/ws_1/sheets/sht_1/import"},
      {{"crawl.csv", "--sheet", "sht_1", "--new", "ignored", "--add-missing-columns"},
       "/v1/workspaces/ws_1/sheets/sht_1/import?onUnknownColumns=add"},
      {{"crawl.csv", "--sheet", "sht_1", "--ignore-unknown-columns"},
       "/v1/workspaces/ws_1/sheets/sht_1/import?onUnknownColumns=ignore"},
  };
  for (const auto& c : cases) {
    auto r = cmd({"import"}, c.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(server.requests().back().target, c.target);
  }
  // Remembered so that the check at the end proves the refusals in between sent nothing.
  std::size_t sent = server.requests().size();
  // missing.csv does not exist, yet the complaint is about the flag: the flag combination is
  // judged before the file is touched.
  auto r = cmd({"import", "missing.csv", "--add-missing-columns"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: --add-missing-columns / --ignore-unknown-columns only apply when importing "
            "into an existing table (--sheet <sht_...>). A new table gets a column for every "
            "column in the file, so there is nothing unknown to decide about.\n");
  r = cmd({"import", "missing.csv", "--sheet", "sht_1"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: read import file missing.csv\n\nCaused by:\n    No such "
                                "file or directory"));
  // A directory exists but cannot be read as a file. Just the first line is compared, which leaves
  // the wording of the cause open.
  r = cmd({"import", ".", "--sheet", "sht_1"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: read import file .\n"));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(DataTest, ImportRefusals) {
  write_file(cwd() / "f.csv", "a\n");
  struct Case {
    Reply reply;
    std::string err;
  };
  // A string `error.message` is shown as it is, and the hint about the two flags is added for the
  // unknownColumns constraint but not for size. Without a usable message the status and the body
  // are printed: a body that is not JSON appears as {}, and a JSON one has its keys in sorted
  // order, so `b` comes before `error` although it was sent after it.
  std::vector<Case> cases = {
      {Reply::json(
           R"j({"error":{"message":"file has 2 unknown column(s)","details":{"constraint":"unknownColumns"}}})j",
           422),
       "Error: import failed: file has 2 unknown column(s)\n\nFrom the CLI: re-run with "
       "`--add-missing-columns` to create them, or `--ignore-unknown-columns` to import without "
       "them.\n"},
      {Reply::json(R"({"error":{"message":"too big","details":{"constraint":"size"}}})", 413),
       "Error: import failed: too big\n"},
      {Reply::text("<html>oops</html>", 500),
       "Error: import failed: status=500 Internal Server Error body={}\n"},
      {Reply::json(R"({"error":{"message":7},"b":1})", 400),
       "Error: import failed: status=400 Bad Request body={\"b\":1,\"error\":{\"message\":7}}\n"},
  };
  for (const auto& c : cases) {
    server.on("POST", kSheetImport, c.reply);
    auto r = cmd({"import", "f.csv", "--sheet", "sht_1"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Nothing is expected to listen on port 1, so the connection itself fails. The error then names
  // the method and the full URL instead of a status.
  auto r = cmd({"import", "f.csv", "--sheet", "sht_1"}, {}, "http://127.0.0.1:1");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: POST http://127.0.0.1:1/v1/workspaces/ws_1/sheets/sht_1/"
                                "import\n\nCaused by:\n"));
}

TEST_F(DataTest, ImportWhoseAnswerCannotBeReadFails) {
  write_file(cwd() / "f.csv", "a\n");
  const std::string body = R"({"report":{"rowsParsed":10,"rowsInserted":10}})";
  // An accepted upload may have changed the sheet, so the user is told to look before trying
  // again. The advice depends on the target: an existing sheet is queried, while a new one is
  // looked for by name in the table list.
  const std::string check_sheet =
      "the server accepted the upload (status=200 OK) but its answer could not be read, so the "
      "import's outcome is unknown: rows may have been inserted. Check the sheet (e.g. `quorvex "
      "entry query sht_1 --limit 5`) before running the import again, or its rows may be "
      "imported twice.\n";
  const std::string check_new =
      "the server accepted the upload (status=201 Created) but its answer could not be read, so "
      "the import's outcome is unknown: rows may have been inserted. Check whether a sheet named "
      "my sheet was created (`quorvex table list`) before running the import again, or its rows "
      "may be imported twice.\n";
  struct Case {
    int status;
    std::vector<std::string> args;
    std::string path;
    std::string cause;  // empty: a refusal, whose cut body does not matter
  };
  const Case cases[] = {
      {200, {"--sheet", "sht_1"}, kSheetImport, check_sheet},
      {201, {"--new", "my sheet"}, std::string(kNewImport) + "?name=my%20sheet", check_new},
      {500, {"--sheet", "sht_1"}, kSheetImport, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RawServer raw(c.status, "application/json", body);
    // Twelve bytes of the 46-byte body get through, leaving `{"report":{"`, which is neither
    // complete nor valid JSON.
    raw.cut_body_at(12);
    std::vector<std::string> args = {"f.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = cmd({"import"}, args, raw.url());
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    // A 500 already says that the import failed, so the cut body costs nothing but its details: it
    // is printed as {} and there is no warning about an unknown outcome.
    if (c.cause.empty()) {
      EXPECT_EQ(r.err, "Error: import failed: status=500 Internal Server Error body={}\n");
      continue;
    }
    // The causes are numbered because there are two: the advice comes first and the reason the
    // reading failed second. The second one's wording is left open here.
    EXPECT_THAT(r.err, StartsWith("Error: read answer of POST " + raw.url() + c.path +
                                  "\n\nCaused by:\n    0: " + c.cause + "    1: "));
  }

  // A report too large to keep is as unread as a cut one.
  {
    // The filler of 64 MiB, 67108864 bytes, is exactly the limit, and the eight bytes of
    // `{"pad":"` in front of it push the body over.
    RawServer raw(200, "application/json", "{\"pad\":\"", uint64_t{64} << 20);
    auto r = cmd({"import", "f.csv", "--sheet", "sht_1"}, {}, raw.url());
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: read answer of POST " + raw.url() + kSheetImport +
                         "\n\nCaused by:\n    0: " + check_sheet +
                         "    1: the answer's body is larger than 67108864 bytes\n");
  }

  // A whole success body that is not JSON cannot be read either.
  {
    // Here the transfer is complete and the status is 200, so the parse failure alone has to lead
    // to the same advice. Taking it for an empty report would print zero counts for an import that
    // may have inserted rows.
    RawServer raw(200, "application/json", "<html>proxy error</html>");
    auto r = cmd({"import", "f.csv", "--sheet", "sht_1"}, {}, raw.url());
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: read answer of POST " + raw.url() + kSheetImport +
                                  "\n\nCaused by:\n    0: " + check_sheet +
                                  "    1: the answer's body is not JSON: "));
  }

  // A body that stalls past the time-out is no answer either; a hostile sheet id is quoted.
  server.on("POST", "/v1/workspaces/ws_1/sheets/sht%20%241/import",
            Reply::stalled_body(200, "{\"report\":"));
  // The one-second time-out ends the wait for a body that starts and then stalls. Without it the
  // test would hang on the default time-out, whatever that is.
  auto r = cmd({"import", "f.csv", "--sheet", "sht $1", "--timeout-secs", "1"}, {});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: read answer of POST " + server.url() +
                                "/v1/workspaces/ws_1/sheets/sht%20%241/import\n\nCaused by:\n"));
  // The same id takes two forms: percent-encoded in the URL as sht%20%241, and in single quotes in
  // the suggested command, so that a shell passes it on as one word and does not expand $1.
  EXPECT_THAT(r.err, HasSubstr("(e.g. `quorvex entry query 'sht $1' --limit 5`)"));
  EXPECT_THAT(r.err, HasSubstr("imported twice.\n    1: "));
}

TEST_F(DataTest, AnUploadSentWholeWithoutAnAnswerHasAnUnknownOutcome) {
  write_file(cwd() / "f.csv", "a\n1\n");
  const std::string unknown =
      "the whole file was uploaded but no answer came, so the import's outcome is unknown: rows "
      "may have been inserted. Check the sheet (e.g. `quorvex entry query sht_1 --limit 5`) "
      "before running the import again, or its rows may be imported twice.\n";
  // The server reads the whole upload, then drops the connection or inserts for longer than the
  // time-out allows.
  for (auto how : {RawServer::Silence::kClose, RawServer::Silence::kStall}) {
    SCOPED_TRACE(static_cast<int>(how));
    RawServer raw(200, "application/json", "{}");
    // The server takes the upload in and sends no reply at all, unlike the cut bodies of the
    // previous test, where a status had arrived. That is why the context here is `POST` and not
    // `read answer of POST`.
    raw.answer_nothing(how);
    auto r = cmd({"import", "f.csv", "--sheet", "sht_1", "--timeout-secs", "1"}, {}, raw.url());
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: POST " + raw.url() + kSheetImport +
                                  "\n\nCaused by:\n    0: " + unknown + "    1: "));
    // These are libcurl's own texts for a connection closed without a reply and for an expired
    // time-out. They prove that each round failed in the way it was meant to.
    EXPECT_THAT(r.err, HasSubstr(how == RawServer::Silence::kClose ? "Empty reply from server"
                                                                   : "Timeout was reached"));
    // The upload must not be repeated by the command itself: a second attempt could insert the
    // same rows again.
    EXPECT_EQ(raw.requests().size(), 1u);
  }
  // An upload that broke off part-way cannot have been imported: only the transport's cause. The
  // file is larger than the socket buffers can hold, so most of it is still unsent.
  write_file(cwd() / "big.csv", std::string(std::size_t{64} << 20, 'x'));
  RawServer raw(200, "application/json", "{}");
  // Closing after the first body byte makes the sending side fail while most of the 64 MiB is
  // still waiting, so the server cannot have held the complete file.
  raw.close_after_body_bytes(1);
  auto r = cmd({"import", "big.csv", "--sheet", "sht_1"}, {}, raw.url());
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err,
              StartsWith("Error: POST " + raw.url() + kSheetImport + "\n\nCaused by:\n    "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("outcome")));
  // A lone cause is printed without a number, so the absence of `1:` shows that no advice was put
  // in front of it.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("    1: ")));
}

TEST_F(DataTest, ImportReport) {
  write_file(cwd() / "f.csv", "a\n");
  server.on("POST", kNewImport, Reply::json(R"({"sheet":{"id":"sht_9"},"report":{
      "rowsParsed":10,"rowsInserted":8,"rowsFailed":2,"createdColumns":0,"droppedColumns":0}})"));
  auto r = cmd({"import", "f.csv"}, {});
  ASSERT_EQ(r.status, 0) << r;
  // createdColumns and droppedColumns are both 0 here and are left out of the line; the next reply
  // has them at 2 and 1, and there they are printed.
  EXPECT_EQ(r.out, "created sheet sht_9\nimported: 10 parsed, 8 inserted, 2 failed\n");
  EXPECT_EQ(r.err, "");

  // Without `report` the answer is the report, and its `sheet` is not announced.
  server.on("POST", kNewImport, Reply::json(R"({"sheet":{"id":"sht_9"},"rowsParsed":-1,
      "rowsInserted":1.5,"rowsFailed":"3","createdColumns":2,"droppedColumns":1,
      "warnings":[{"message":"header renamed"},{"message":3},"x",{"message":"bell\u0007"}]})"));
  r = cmd({"import", "f.csv"}, {});
  ASSERT_EQ(r.status, 0) << r;
  // Counts that are not whole numbers from zero up are read as 0: -1, 1.5 and the string "3" all
  // end up that way.
  EXPECT_EQ(r.out,
            "imported: 0 parsed, 0 inserted, 0 failed, 2 column(s) created, 1 column(s) "
            "dropped\n");
  // Of four warnings, two have a string message and are printed; the number and the bare string
  // are passed over. The bell character becomes U+FFFD, so a server's text cannot send control
  // characters to the terminal.
  EXPECT_EQ(r.err, "warning: header renamed\nwarning: bell\xEF\xBF\xBD\n");

  // Twelve row errors cover the grouping. Seven share column and message and form one group; `qty`
  // has the same message but another column, so it stands apart. The last two entries have no
  // message and yield no line of their own.
  server.on("POST", kNewImport, Reply::json(R"({"report":{"rowsFailed":9,"truncated":true,
      "rowErrors":[
        {"rowIndex":0,"column":"price","message":"not a number"},
        {"rowIndex":1,"column":"price","message":"not a number"},
        {"rowIndex":2,"column":"price","message":"not a number"},
        {"rowIndex":3,"column":"price","message":"not a number"},
        {"rowIndex":4,"column":"price","message":"not a number"},
        {"rowIndex":5,"column":"price","message":"not a number"},
        {"rowIndex":6,"column":"price","message":"not a number"},
        {"rowIndex":7,"column":"qty","message":"not a number"},
        {"column":"name","message":"name is required"},
        {"message":"row too long","rowIndex":"9"},
        {"column":"x"},
        5
      ]}})"));
  r = cmd({"import", "f.csv"}, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "imported: 0 parsed, 0 inserted, 9 failed\n");
  EXPECT_EQ(r.err,
            "skipped 7 row(s) (line 2, 3, 4, 5, 6, +2 more): column `price` — not a number\n"
            "skipped 1 row(s) (line 9): column `qty` — not a number\n"
            "skipped 1 row(s): name is required\n"
            "skipped 1 row(s): row too long\n"
            "note: only the first 12 row error(s) were reported — the reasons above do not "
            "account for every skipped row.\n");

  // The note needs both a boolean true and at least one reason printed above it. The first body
  // has the flag but no message to show, the second has a message but the flag as a string.
  for (const char* body : {R"({"truncated":true,"rowErrors":[{"column":"x"}]})",
                           R"({"truncated":"true","rowErrors":[{"message":"m"}]})"}) {
    server.on("POST", kNewImport, Reply::json(body));
    r = cmd({"import", "f.csv"}, {});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("note:"))) << body;
  }
}

TEST_F(DataTest, RowLinesOfHugeRowIndexesDoNotWrap) {
  write_file(cwd() / "f.csv", "a\n");
  server.on("POST", kNewImport, Reply::json(R"({"rowErrors":[
      {"rowIndex":18446744073709551615,"message":"bad"},
      {"rowIndex":18446744073709551614,"message":"bad"},
      {"rowIndex":18446744073709551616,"message":"bad"}]})"));
  auto r = cmd({"import", "f.csv"}, {});
  ASSERT_EQ(r.status, 0) << r;
  // The third index is no 64-bit count: it counts as a row without a line.
  EXPECT_EQ(r.err, "skipped 2 row(s) (line 18446744073709551617, 18446744073709551616): bad\n");
}

TEST_F(DataTest, ExportBytesToStdoutOrFile) {
  // As with the import content, the length is given because of the embedded NUL, and 14 includes
  // the literal's terminator. The byte FF is not valid UTF-8, so output passed through a text
  // conversion would differ.
  std::string bytes("id,name\n1,\xff\0\n", 14);
  server.on("GET", kExport, Reply{200, bytes, "text/csv"});
  auto r = cmd({"export", "sht_1"}, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, bytes);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.requests().back().target, std::string(kExport) + "?format=csv");
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer t");

  // The format comes from --format alone: xlsx is requested although the file is called out.csv.
  // The byte count goes to standard error, which keeps standard output free for data.
  r = cmd({"export", "sht_1", "--format", "xlsx", "--out", "out.csv"}, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().target, std::string(kExport) + "?format=xlsx");
  EXPECT_EQ(read_file(cwd() / "out.csv"), bytes);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote 14 bytes to out.csv\n");

  // The slash in the id must be encoded or it would add a path segment, and the ampersand in the
  // format or it would start another parameter. The format is sent on without being checked
  // against a list. Just the target matters here, so the status is not looked at.
  r = cmd({"export", "sht 1/x", "--format", "a&b"}, {});
  EXPECT_EQ(server.requests().back().target,
            "/v1/workspaces/ws_1/sheets/sht%201%2Fx/export?format=a%26b");

  // Written in place: a non-regular destination.
  r = cmd({"export", "sht_1", "--out", "/dev/stdout"}, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, bytes);
  EXPECT_EQ(r.err, "wrote 14 bytes to /dev/stdout\n");
}

TEST_F(DataTest, ExportFileModesAndReplacement) {
  server.on("GET", kExport, Reply{200, "new", "text/csv"});
  // The command inherits this mask, so it is set around the one run and put back at once. A new
  // file should get the ordinary 0666 less the mask: 0666 without 027 is 0640. A temporary file
  // created with private permissions and renamed as it is would fail this.
  mode_t old = ::umask(027);
  auto r = cmd({"export", "sht_1", "--out", "fresh.csv"}, {});
  ::umask(old);
  ASSERT_EQ(r.status, 0) << r;
  struct stat st {};
  ASSERT_EQ(::stat((cwd() / "fresh.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // 0604 is a mode that ordinary masks do not produce, so finding it afterwards means that it was
  // carried over from the old file. Writing through the link must replace the file it points to
  // and leave the link a link.
  write_file(cwd() / "kept.csv", "old content");
  ::chmod((cwd() / "kept.csv").c_str(), 0604);
  std::filesystem::create_symlink("kept.csv", cwd() / "link.csv");
  r = cmd({"export", "sht_1", "--out", "link.csv"}, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(cwd() / "kept.csv"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(cwd() / "link.csv"));
  ASSERT_EQ(::stat((cwd() / "kept.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  // Refused, then cut off mid-body: the earlier file survives and nothing is left beside it.
  server.on("GET", kExport, Reply::text("no such sheet", 404));
  // Export quotes a refused answer's text in its error, unlike import, which shows a body that is
  // not JSON as {}.
  r = cmd({"export", "sht_1", "--out", "kept.csv"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: GET " + server.url() + kExport +
                       "?format=csv failed: status=404 Not Found body=no such sheet\n");
  server.on("GET", kExport, Reply::stalled_body(200, "partial"));
  r = cmd({"export", "sht_1", "--out", "kept.csv", "--timeout-secs", "1"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: read body of GET " + server.url() + kExport +
                                "?format=csv\n\nCaused by:\n"));
  EXPECT_EQ(read_file(cwd() / "kept.csv"), "new");
  // The three are fresh.csv, kept.csv and link.csv; a fourth would be a temporary file from the
  // refused or the broken download.
  EXPECT_EQ(entries_in(cwd()), 3u);

  server.on("GET", kExport, Reply{200, "x", "text/csv"});
  // A missing parent directory is reported and not created.
  r = cmd({"export", "sht_1", "--out", "nodir/out.csv"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: write export to nodir/out.csv\n\nCaused by:\n    No such "
                                "file or directory"));
  // Writes to /dev/full fail as on a full disk, so this shows that an export to standard output
  // does not exit with success when its bytes were lost.
  set_stdout_file("/dev/full");
  r = cmd({"export", "sht_1"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: write export to stdout\n"));
  r = cmd({"export", "sht_1"}, {}, "http://127.0.0.1:1");
  EXPECT_THAT(r.err, StartsWith("Error: GET http://127.0.0.1:1" + std::string(kExport) +
                                "?format=csv\n\nCaused by:\n"));
}

// `--out` where the destination is not a plain file of its own: standard output redirected by
// the shell to append to a file (export and query alike), a name as long as a file name may be,
// and a link to a file not made yet.
TEST_F(DataTest, OutWritesWhatTheDestinationNames) {
  const std::string bytes = "id,name\n1,x\n";
  server.on("GET", kExport, Reply{200, bytes, "text/csv"});
  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply{200, "ARROW", "application/vnd.apache.arrow.stream"});
  write_file(cwd() / "log.txt", "prior\n");
  RunOptions shell;
  shell.cwd = cwd();
  shell.env = {{"HOME", home().string()}, {"NO_COLOR", "1"}};
  shell.program = "/bin/sh";
  // Four ways to name the same open file. Even log.txt, a plain path, must be recognised as the
  // file that standard output already appends to; replacing it by a rename would drop what was
  // written before.
  for (const char* out : {"/dev/stdout", "/dev/fd/1", "/proc/thread-self/fd/1", "log.txt"}) {
    SCOPED_TRACE(out);
    // The first word after the script becomes $0, here the binary, and the rest become "$@", so
    // arguments pass through without being parsed again. With exec the program takes the shell's
    // place and its exit status is the one returned.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >>log.txt", QX_BINARY_PATH};
    for (const auto& a : with_conn({"export", "sht_1", "--out", out}, {}, server.url())) {
      args.push_back(a);
    }
    auto r = run_binary(args, shell);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, fmt::format("wrote {} bytes to {}\n", bytes.size(), out));
  }
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >>log.txt", QX_BINARY_PATH};
  for (const auto& a :
       with_conn({"query", "--json", "{}", "--format", "arrow", "--out", "/dev/stdout"}, {},
                 server.url())) {
    args.push_back(a);
  }
  auto r = run_binary(args, shell);
  ASSERT_EQ(r.status, 0) << r;
  // The order and the count prove appending: the earlier line, one export for each of the four
  // names, then the query's answer. Truncating or replacing the file on any run would have lost
  // something in front.
  EXPECT_EQ(read_file(cwd() / "log.txt"), "prior\n" + bytes + bytes + bytes + bytes + "ARROW");
  EXPECT_EQ(entries_in(cwd()), 1u);

  // Linux file systems commonly allow 255 bytes in a name. A temporary name of the form
  // `.out.csv.` plus a suffix would here have 252 bytes before the suffix, leaving three, so the
  // temporary name cannot simply contain the full target name.
  const std::string long_name(250, 'x');
  r = cmd({"export", "sht_1", "--out", long_name}, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(cwd() / long_name), bytes);
  EXPECT_EQ(entries_in(cwd()), 2u);

  // The link points at a file that does not exist yet. The export has to create it where the link
  // leads, inside `later`, and neither replace the link nor leave a temporary file in that folder.
  std::filesystem::create_directory(cwd() / "later");
  std::filesystem::create_symlink("later/sheet.csv", cwd() / "link.csv");
  r = cmd({"export", "sht_1", "--out", "link.csv"}, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, fmt::format("wrote {} bytes to link.csv\n", bytes.size()));
  EXPECT_TRUE(std::filesystem::is_symlink(cwd() / "link.csv"));
  EXPECT_EQ(read_file(cwd() / "later/sheet.csv"), bytes);
  EXPECT_EQ(entries_in(cwd() / "later"), 1u);
}

// A download that crosses the file-size limit fails as a full disk would, instead of dying of
// SIGXFSZ with its temporary left behind; with standard output closed, `--out /dev/stdout` fails
// as plain output does rather than write into whatever took the descriptor.
TEST_F(DataTest, ADownloadPastTheFileSizeLimitOrToAClosedStdoutFails) {
  server.on("GET", kExport, Reply{200, std::string(64 << 10, 'x'), "text/csv"});
  write_file(cwd() / "out.csv", "old");
  // The body has 65536 bytes, well beyond eight blocks, so the limit strikes in the middle of the
  // download. It is lifted again right after the run because the setting lasts across runs.
  set_file_size_blocks(8);
  auto r = cmd({"export", "sht_1", "--out", "out.csv"}, {});
  set_file_size_blocks(std::nullopt);
  // Status 1 means that the command reported the error and ended by itself; death by SIGXFSZ would
  // show as a signal.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: write export to out.csv\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(read_file(cwd() / "out.csv"), "old");
  EXPECT_EQ(entries_in(cwd()), 1u);

  set_stdout_closed(true);
  r = cmd({"export", "sht_1", "--out", "/dev/stdout"}, {});
  EXPECT_EQ(r.status, 1) << r;
  // The two messages differ because the two paths do: a destination named with --out is recognised
  // as closed standard output, while plain output fails at the write with the system's own error.
  EXPECT_EQ(r.err,
            "Error: write export to /dev/stdout\n\nCaused by:\n    standard output is closed\n");
  r = cmd({"export", "sht_1"}, {});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: write export to stdout\n\nCaused by:\n    Bad file descriptor\n");
  EXPECT_EQ(entries_in(cwd()), 1u);
}

// A descriptor named as the destination must be one the program was started with: one closed at
// start is refused before the request, so that no answer goes into whatever the program opened
// under that number itself (libcurl's socket).
TEST_F(DataTest, ADescriptorClosedAtStartIsRefusedBeforeTheRequest) {
  server.on("GET", kExport, Reply{200, "id\n1\n", "text/csv"});
  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply{200, "ARROW", "application/vnd.apache.arrow.stream"});
  server.on("GET", "/openapi.json", Reply::json("{}"));
  RunOptions shell;
  shell.cwd = cwd();
  shell.env = {{"HOME", home().string()}, {"NO_COLOR", "1"}};
  shell.program = "/bin/sh";
  struct Case {
    std::vector<std::string> args;
    std::string context;
  };
  // The cases cover three commands and three spellings of descriptor 3: /dev/fd, /proc/self/fd and
  // /proc/thread-self/fd. What differs is the context line; the cause must be the same for all.
  const Case cases[] = {
      {with_conn({"export", "sht_1", "--out", "/dev/fd/3"}, {}, server.url()),
       "write export to /dev/fd/3"},
      {with_conn({"query", "--json", "{}", "--format", "arrow", "--out", "/proc/self/fd/3"}, {},
                 server.url()),
       "write to /proc/self/fd/3"},
      {{"openapi", "export", "--url", server.url(), "--out", "/dev/fd/3"}, "write /dev/fd/3"},
      {with_conn({"export", "sht_1", "--out", "/proc/thread-self/fd/3"}, {}, server.url()),
       "write export to /proc/thread-self/fd/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // The shell closes descriptor 3 before it starts the program, so the result does not depend on
    // what the test process happened to have open.
    std::vector<std::string> args = {"-c", "exec 3>&-; exec \"$0\" \"$@\"", QX_BINARY_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_binary(args, shell);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: " + c.context + "\n\nCaused by:\n    descriptor 3 is not open\n");
    EXPECT_EQ(r.out, "");
    // server.requests() accumulates over the loop, so an empty list here also covers the earlier
    // cases.
    EXPECT_TRUE(server.requests().empty());
  }
}

// Another user's entries are never written through: a link planted in a sticky shared directory
// is not followed to the user's own file, and a file the user may not write is not replaced, as
// a shell redirect would refuse both. Either is refused before a request is sent.
TEST_F(DataTest, OtherUsersEntriesAreNeverWrittenThrough) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  // kNobody is the user the commands run as and owns the folders made next; kOther is a third user
  // who owns the planted entries. Root, which runs the test, is a further owner.
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kOther = 4242;
  server.on("GET", kExport, Reply{200, "id\n1\n", "text/csv"});
  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply{200, "ARROW", "application/vnd.apache.arrow.stream"});
  // Search permission without read lets the other user pass through the working directory to the
  // folders inside it.
  fs::permissions(cwd(), fs::perms(0711));
  for (const char* dir : {"nobody", "private", "mine"}) {
    fs::create_directory(cwd() / dir);
    ASSERT_EQ(::chown((cwd() / dir).c_str(), kNobody, kNobody), 0);
  }
  fs::create_directory(cwd() / "shared");
  // The mode of a shared folder such as /tmp: everyone may create entries, but the sticky bit lets
  // just an entry's owner, the directory's owner or a privileged process rename or delete it.
  fs::permissions(cwd() / "shared", fs::perms(01777));
  write_file(cwd() / "private/own.csv", "mine");
  ASSERT_EQ(::chown((cwd() / "private/own.csv").c_str(), kNobody, kNobody), 0);
  fs::create_symlink(cwd() / "private/own.csv", cwd() / "shared/out.csv");
  // lchown changes the owner of the link itself; chown would follow it and give away own.csv, and
  // the case would no longer show a foreign link to the user's own file.
  ASSERT_EQ(::lchown((cwd() / "shared/out.csv").c_str(), kOther, kOther), 0);
  // Root owns this file, but the folder around it belongs to the user, so a rename over the file
  // would succeed whatever its mode. The write protection is respected only if the command checks
  // it.
  write_file(cwd() / "mine/shared.csv", "theirs");
  fs::permissions(cwd() / "mine/shared.csv", fs::perms(0444));
  // Another user's FIFO, file and device in the shared directory, each open to everyone: the user
  // would write to them, as the kernel's own rules at their strictest refuse.
  ASSERT_EQ(::mkfifo((cwd() / "shared/fifo.csv").c_str(), 0666), 0);
  write_file(cwd() / "shared/theirs.csv", "theirs");
  fs::permissions(cwd() / "shared/theirs.csv", fs::perms(0666));
  // Character device 1,3 is the null device on Linux. Creating it takes root, which the check at
  // the top has already made sure of.
  ASSERT_EQ(::mknod((cwd() / "shared/null.csv").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  for (const char* name : {"fifo.csv", "theirs.csv", "null.csv"}) {
    ASSERT_EQ(::lchown((cwd() / "shared" / name).c_str(), kOther, kOther), 0);
  }
  // The directory owner's file, open to everyone: it could be written, but the sticky directory
  // will refuse the rename over it.
  write_file(cwd() / "shared/root.csv", "root's");
  fs::permissions(cwd() / "shared/root.csv", fs::perms(0666));
  // Root's file and the foreign link have texts of their own, so this covers the entries that
  // kOther owns and that are not links.
  const auto foreign = [](const char* name) {
    return fmt::format(
        "shared/{0} belongs to another user (uid 4242) in the shared directory "
        "shared; it is neither written through nor replaced\n",
        name);
  };

  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {with_conn({"export", "sht_1", "--out", "shared/out.csv"}, {}, server.url()),
       "Error: write export to shared/out.csv\n\nCaused by:\n    shared/out.csv is a symbolic "
       "link of another user (uid 4242) in the shared directory shared; not followed\n"},
      {with_conn({"export", "sht_1", "--out", "mine/shared.csv"}, {}, server.url()),
       "Error: write export to mine/shared.csv\n\nCaused by:\n    mine/shared.csv is "
       "write-protected\n"},
      {with_conn({"query", "--json", "{}", "--format", "arrow", "--out", "mine/shared.csv"}, {},
                 server.url()),
       "Error: write to mine/shared.csv\n\nCaused by:\n    mine/shared.csv is write-protected\n"},
      {{"openapi", "dump", "--out", "mine/shared.csv"},
       "Error: write mine/shared.csv\n\nCaused by:\n    mine/shared.csv is write-protected\n"},
      {with_conn({"export", "sht_1", "--out", "shared/fifo.csv"}, {}, server.url()),
       "Error: write export to shared/fifo.csv\n\nCaused by:\n    " + foreign("fifo.csv")},
      {with_conn({"export", "sht_1", "--out", "shared/theirs.csv"}, {}, server.url()),
       "Error: write export to shared/theirs.csv\n\nCaused by:\n    " + foreign("theirs.csv")},
      {with_conn({"query", "--json", "{}", "--format", "arrow", "--out", "shared/null.csv"}, {},
                 server.url()),
       "Error: write to shared/null.csv\n\nCaused by:\n    " + foreign("null.csv")},
      {{"openapi", "export", "--url", server.url(), "--out", "shared/fifo.csv"},
       "Error: write shared/fifo.csv\n\nCaused by:\n    " + foreign("fifo.csv")},
      {{"openapi", "dump", "--out", "shared/theirs.csv"},
       "Error: write shared/theirs.csv\n\nCaused by:\n    " + foreign("theirs.csv")},
      {with_conn({"export", "sht_1", "--out", "shared/root.csv"}, {}, server.url()),
       "Error: write export to shared/root.csv\n\nCaused by:\n    shared/root.csv belongs to "
       "another user (uid 0), and the sticky directory shared lets only its owner or the "
       "directory's replace it\n"},
  };
  // The cases share one set of entries, so a case that changed something would spoil the later
  // ones and the checks after the loop. The FIFO has no reader: a command that opened it for
  // writing before judging its owner would hang.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto r = run_as_nobody(cwd(), cwd() / "nobody", c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.expected);
    EXPECT_TRUE(server.requests().empty());
  }
  EXPECT_EQ(read_file(cwd() / "private/own.csv"), "mine");
  EXPECT_TRUE(fs::is_symlink(cwd() / "shared/out.csv"));
  EXPECT_EQ(read_file(cwd() / "mine/shared.csv"), "theirs");
  EXPECT_EQ(entries_in(cwd() / "mine"), 1u);
  // The five are out.csv, fifo.csv, theirs.csv, null.csv and root.csv. Together with the contents
  // compared around it, the count shows that no temporary file was left and no entry was removed.
  EXPECT_EQ(entries_in(cwd() / "shared"), 5u);
  EXPECT_EQ(read_file(cwd() / "shared/theirs.csv"), "theirs");
  EXPECT_EQ(read_file(cwd() / "shared/root.csv"), "root's");
}

// What can be known before the request is refused before it, with no request sent, by every
// command that downloads to `--out`: a UNIX socket of the user's own (no socket opens as a file),
// a descriptor open for reading only, and, in a sticky shared folder, another user's folder on the
// way to the file (as `tasks pull` refuses it).
TEST_F(DataTest, WhatCanBeKnownIsRefusedBeforeTheRequest) {
  namespace fs = std::filesystem;
  server.on("GET", kExport, Reply{200, "id\n1\n", "text/csv"});
  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply{200, "ARROW", "application/vnd.apache.arrow.stream"});
  server.on("GET", "/openapi.json", Reply::json("{}"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (cwd() / "sock").string();
  // A socket address holds its path in a short fixed array. The strict comparison leaves room for
  // the terminator, which the copy below includes.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding is what creates the socket's entry in the directory. Nobody listens or accepts,
  // because the command must be refused at the open.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  write_file(cwd() / "in.txt", "input");
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::create_directory(cwd() / "shared");
    fs::permissions(cwd() / "shared", fs::perms(01777));
    fs::create_directory(cwd() / "shared/theirs");
    // The folder's own mode would let anyone write, so the refusal can come only from its owner
    // together with the sticky parent. The command runs as root in these cases, which means that
    // the rule holds for root as well.
    fs::permissions(cwd() / "shared/theirs", fs::perms(0777));
    ASSERT_EQ(::chown((cwd() / "shared/theirs").c_str(), 65534, 65534), 0);
  }
  const std::string theirs =
      "shared/theirs belongs to another user (uid 65534) in the shared directory shared; it is "
      "neither written through nor replaced\n";
  RunOptions shell;
  shell.cwd = cwd();
  shell.env = {{"HOME", home().string()}, {"NO_COLOR", "1"}};
  shell.program = "/bin/sh";
  struct Case {
    std::string redirect;  // the shell's redirections before the program runs
    std::vector<std::string> args;
    std::string expected;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"", with_conn({"export", "sht_1", "--out", "sock"}, {}, server.url()),
       "Error: write export to sock\n\nCaused by:\n    No such device or address (os error 6)\n"},
      {"",
       with_conn({"query", "--json", "{}", "--format", "arrow", "--out", "sock"}, {}, server.url()),
       "Error: write to sock\n\nCaused by:\n    No such device or address (os error 6)\n"},
      {"",
       {"openapi", "export", "--url", server.url(), "--out", "sock"},
       "Error: write sock\n\nCaused by:\n    No such device or address (os error 6)\n"},
      {"<in.txt", with_conn({"export", "sht_1", "--out", "/dev/stdin"}, {}, server.url()),
       "Error: write export to /dev/stdin\n\nCaused by:\n    standard input is not open for "
       "writing\n"},
      {"3<in.txt", with_conn({"export", "sht_1", "--out", "/dev/fd/3"}, {}, server.url()),
       "Error: write export to /dev/fd/3\n\nCaused by:\n    descriptor 3 is not open for "
       "writing\n"},
      {"3<in.txt",
       with_conn({"query", "--json", "{}", "--format", "arrow", "--out", "/proc/self/fd/3"}, {},
                 server.url()),
       "Error: write to /proc/self/fd/3\n\nCaused by:\n    descriptor 3 is not open for "
       "writing\n"},
      {"3<in.txt",
       {"openapi", "export", "--url", server.url(), "--out", "/dev/fd/3"},
       "Error: write /dev/fd/3\n\nCaused by:\n    descriptor 3 is not open for writing\n"},
      {"", with_conn({"export", "sht_1", "--out", "shared/theirs/x.csv"}, {}, server.url()),
       "Error: write export to shared/theirs/x.csv\n\nCaused by:\n    " + theirs, true},
      {"",
       {"openapi", "export", "--url", server.url(), "--out", "shared/theirs/x.json"},
       "Error: write shared/theirs/x.json\n\nCaused by:\n    " + theirs,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.needs_root && !root) continue;
    // A redirection placed after the exec'd command is applied before the program starts.
    // `3<in.txt` thus hands it a descriptor 3 that is open for reading only, and an empty redirect
    // leaves a plain exec.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + c.redirect, QX_BINARY_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_binary(args, shell);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server.requests().empty());
  }
  ::close(sock);
  // The read-only descriptors led to this file, so it must still hold its text.
  EXPECT_EQ(read_file(cwd() / "in.txt"), "input");
  if (root) {
    EXPECT_TRUE(fs::is_empty(cwd() / "shared/theirs"));
  }
  // The skip comes last, so without root the cases that can run have been checked by now; it marks
  // the run as incomplete.
  if (!root) GTEST_SKIP() << "another user's folder needs root to make";
}

// While an export is in flight (the server's handler holds the command there), another user makes
// an entry of each kind at `--out` in a sticky shared folder, where nothing stood when the command
// checked it. The open after the answer runs the same gate: nothing is written into their entry or
// through it, and the command is refused.
TEST_F(DataTest, WhatAnotherUserMakesDuringTheDownloadIsNeverWrittenInto) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make entries of another user";
  const fs::path shared = cwd() / "shared";
  const fs::path mine = cwd() / "mine";
  using Kind = ForeignKind;
  for (Kind kind : {Kind::kFolder, Kind::kLink, Kind::kFifo, Kind::kFile}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    // This is the file that the foreign link leads to. It sits outside the shared folder and is
    // written anew for each kind, so a change made through the link would be seen below.
    write_file(mine, "the user's own");
    const fs::path taken = shared / "x.csv";
    // The handler runs once the request is there, which is after the command has looked at the
    // destination. Creating the entry inside it gives a fixed order without sleeping or racing.
    server.on("GET", kExport, [&](const RecordedRequest&) {
      make_foreign_entry(kind, taken, mine, 65534);
      return Reply{200, "id\n1\n", "text/csv"};
    });
    auto r = cmd({"export", "sht_1", "--out", "shared/x.csv"}, {});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err,
              "Error: write export to shared/x.csv\n\nCaused by:\n    " +
                  std::string(kind == Kind::kLink
                                  ? "shared/x.csv is a symbolic link of another user (uid 65534) "
                                    "in the shared directory shared; not followed\n"
                                  : "shared/x.csv belongs to another user (uid 65534) in the "
                                    "shared directory shared; it is neither written through nor "
                                    "replaced\n"));
    struct stat st {};
    // lstat describes the entry itself. For the link kind, stat would follow it to `mine`, whose
    // owner is the user.
    ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    if (kind == Kind::kFolder) {
      EXPECT_TRUE(fs::is_empty(taken));
    } else if (kind == Kind::kFifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else if (kind == Kind::kFile) {
      EXPECT_EQ(read_file(taken), "theirs");
    }
    EXPECT_EQ(read_file(mine), "the user's own");
    // The foreign entry alone remains, so no temporary file was left beside it. The folder is then
    // removed, and the next kind again finds nothing at the path when the command first looks.
    EXPECT_EQ(entries_in(shared), 1u);
    fs::remove_all(shared);
  }
}

// The user's own FIFO at `--out` is opened before the request, waiting for its reader as a shell
// redirect does: no request goes out while nobody reads. The server's handler waits for the
// reader's open to have returned (which happens only once the command has opened the FIFO); a
// command that sent its request first would be held there until the handler gives up.
TEST_F(DataTest, AFifoWaitsForItsReaderBeforeTheRequest) {
  const std::filesystem::path fifo = cwd() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string body = "id\n1\n";
  struct Command {
    std::string method, path;
    std::vector<std::string> args;
    std::string written;
  };
  const Command commands[] = {
      {"GET", kExport, with_conn({"export", "sht_1", "--out", "pipe"}, {}, server.url()), body},
      {"GET",
       "/openapi.json",
       {"openapi", "export", "--url", server.url(), "--out", "pipe"},
       "{\n  \"a\": 1\n}"},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.path);
    // The mutex and condition variable tie together the server's handler and the reader thread.
    // `reading` turns true when the reader's open has returned, and `reader_first` records whether
    // that came before the handler stopped waiting.
    std::mutex mu;
    std::condition_variable opened;
    bool reading = false;
    bool reader_first = false;
    server.on(c.method, c.path, [&](const RecordedRequest&) {
      std::unique_lock<std::mutex> lock(mu);
      // wait_for returns the predicate's value, so a time-out stores false and the check below
      // fails, instead of the test hanging for good. If the reader came first, the predicate is
      // true at once.
      reader_first = opened.wait_for(lock, std::chrono::seconds(30), [&] { return reading; });
      return c.path == kExport ? Reply{200, body, "text/csv"} : Reply::json(R"({"a":1})");
    });
    std::string got;
    std::thread reader([&] {
      // Returns once the command has opened the FIFO for writing.
      int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      {
        std::lock_guard<std::mutex> lock(mu);
        reading = true;
      }
      opened.notify_all();
      if (fd < 0) return;
      char buf[4096];
      // read returns 0 when the writing side has closed, so the loop collects everything the
      // command wrote before it ended.
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
      ::close(fd);
    });
    auto r = run(c.args);
    {
      // A command that never opened the FIFO leaves the reader waiting: released here.
      std::lock_guard<std::mutex> lock(mu);
      if (!reading) {
        // A FIFO opened for writing without blocking fails when nobody reads, so this cannot hang.
        // When it succeeds, the reader's open returns, and closing gives the reader its end of
        // file.
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
      }
    }
    // The thread fills `got` without a lock, so it may be compared only after the join.
    reader.join();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(reader_first);
    // The export arrives byte for byte, while openapi export writes its JSON again with two spaces
    // of indent: the reply {"a":1} comes out on three lines.
    EXPECT_EQ(got, c.written);
    EXPECT_EQ(server.requests_to(c.method, c.path).size(), 1u);
    // Still one entry: the FIFO was written to in place, with no temporary file beside it.
    EXPECT_EQ(entries_in(cwd()), 1u);
  }
}

TEST_F(DataTest, AnInterruptedDownloadLeavesNoTemporaryFile) {
  // A body of a terabyte: endless for the test. The signal goes once the hidden temporary file
  // beside the target holds some of it.
  const std::filesystem::path dir = cwd() / "exports";
  write_file(dir / "out.csv", "old");
  // Tells run_interrupted when to send the signal. An empty temporary file is not enough: with
  // bytes in it, the download is known to be under way and there is something to clean up.
  auto temp_has_bytes = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::error_code ec;
      if (e.path().filename().string().starts_with(".out.csv.") && e.file_size(ec) > 0) {
        return true;
      }
    }
    return false;
  };
  // No core file for SIGQUIT.
  const NoCoreDumps no_core_dumps;
  // Four signals that end a process by default, each tried on export and on query, since both
  // download to a temporary file.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    RawServer raw(200, "text/csv", "", uint64_t{1} << 40);
    for (auto head :
         {std::initializer_list<std::string>{"export", "sht_1", "--out", "exports/out.csv"},
          std::initializer_list<std::string>{"query", "--json", "{}", "--format", "arrow", "--out",
                                             "exports/out.csv"}}) {
      auto r = run_interrupted(with_conn(head, {}, raw.url()), sig, temp_has_bytes);
      // Ended by the signal itself, as without the clean-up.
      EXPECT_EQ(r.status, 128 + sig) << r;
      // Hidden entries are counted, so a remaining .out.csv. file would make this two.
      EXPECT_EQ(entries_in(dir), 1u);
      EXPECT_EQ(read_file(dir / "out.csv"), "old");
    }
  }
}

// Runs the binary with its address space capped at `limit_mib`; standard output to /dev/null.
int run_capped(const std::filesystem::path& cwd, uint64_t limit_mib,
               const std::vector<std::string>& args) {
  // `ulimit -v` takes KiB, so 256 MiB becomes 262144. The limit is set in the shell and kept
  // across exec, which caps the program and not the test process.
  std::vector<std::string> text = {
      "/bin/sh", "-c",
      "ulimit -v " + std::to_string(limit_mib * 1024) + " && exec \"$0\" \"$@\" >/dev/null",
      QX_BINARY_PATH};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds pointers into the strings of `text`, so `text` must not change from here until the
  // spawn. posix_spawn needs the closing null pointer.
  for (auto& t : text) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child alone; changing it in the test process would affect
  // everything else running there.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // posix_spawn returns an error number and 0 on success. The -1 for a failed start cannot be
  // mistaken for an exit status, which is never negative.
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit codes are passed on, and a death by signal becomes 128 plus its number as in a shell, so
  // neither can look like the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 384 MiB pass through a process capped at 256 MiB of address space: export and query to a
// file, export to standard output, and an import upload.
TEST_F(DataTest, TransfersLargerThanAnAddressSpaceCapStream) {
  if (kProgramSanitized)
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than the cap";
  // The body is half as large again as the whole address space allowed, so a command that
  // collected it in memory could not finish. A status of 0 with the full size on disk means that
  // it was passed along in pieces.
  constexpr uint64_t kBig = uint64_t{384} << 20;
  constexpr uint64_t kCapMib = 256;
  std::vector<std::string> conn = {"--token", "t", "--workspace", "ws_1"};
  auto with = [&](std::vector<std::string> head, const std::string& url) {
    head.push_back("--url");
    head.push_back(url);
    head.insert(head.end(), conn.begin(), conn.end());
    return head;
  };
  {
    RawServer raw(200, "text/csv", "", kBig);
    EXPECT_EQ(run_capped(cwd(), kCapMib, with({"export", "sht_1", "--out", "big.csv"}, raw.url())),
              0);
    EXPECT_EQ(std::filesystem::file_size(cwd() / "big.csv"), kBig);
    EXPECT_EQ(run_capped(cwd(), kCapMib, with({"export", "sht_1"}, raw.url())), 0);
  }
  {
    RawServer raw(200, "application/vnd.apache.arrow.stream", "", kBig);
    EXPECT_EQ(run_capped(cwd(), kCapMib,
                         with({"query", "--json", "{}", "--format", "arrow", "--out", "q.arrow"},
                              raw.url())),
              0);
    EXPECT_EQ(std::filesystem::file_size(cwd() / "q.arrow"), kBig);
  }
  {
    RawServer raw(200, "application/json", R"({"rowsParsed":1})");
    // The server lives in the test process; it keeps the first 4096 bytes of the upload and counts
    // the rest instead of storing 384 MiB.
    raw.keep_at_most(4096);
    // The file comes from the export above. Setting its length here fixes the size of the upload
    // even if that export fell short.
    std::filesystem::resize_file(cwd() / "big.csv", kBig);
    EXPECT_EQ(
        run_capped(cwd(), kCapMib, with({"import", "big.csv", "--sheet", "sht_1"}, raw.url())), 0);
    // More than kBig, because the part headers and the boundaries are sent around the file's
    // bytes.
    EXPECT_GT(raw.body_bytes(), kBig);
  }
}

}  // namespace
}  // namespace quorvex::testing
