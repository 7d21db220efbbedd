// Numbers keep the text the server or the user's file wrote, byte for byte, through every client
// path that shows, saves or sends them back: `entry query` and the `query` table, pretty answers,
// `tasks pull` -> rows.jsonl and `tasks submit` bodies, and `query` request bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/conn_flags.hpp"
#include "cli/raw_server.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

// Texts a binary double would change: trailing zeros, signed zero, beyond double range, upper-case
// exponent, beyond 2^53, beyond 64 bits, more than 17 significant digits.
const std::vector<std::string> kNumbers = {
    "12.50",
    "-0.000100",
    "0.00",
    "-0",
    "1e400",
    "1E-7",
    "9007199254740993",
    "18446744073709551616",
    "12345678901234567890123.45",
};

// "[n1,n2,…]" with `make` applied to each number text.
template <class F>
std::string joined(F make, std::string_view separator = ",") {
  std::string out;
  for (std::size_t i = 0; i < kNumbers.size(); ++i) {
    if (i != 0) out += separator;
    out += make(i, kNumbers[i]);
  }
  return out;
}

class NumberTextTest : public CliTest {
 protected:
  RunResult cli(std::initializer_list<std::string> head, std::vector<std::string> args = {}) {
    return run(with_conn(head, std::move(args), server.url()));
  }
};

TEST_F(NumberTextTest, RowListingsShowTheNumberText) {
  // A number cell shows its text; so does a payload of a kind the client does not know, and a
  // date payload that is not a whole number of microseconds.
  auto cells = [](std::size_t, const std::string& n) {
    return R"({"n":{"number":)" + n + R"(},"o":{"other":)" + n + "}}";
  };
  auto shown = [](std::size_t i, const std::string& n) {
    return "e" + std::to_string(i) + "\tn=" + n + "  o=" + n + "\n";
  };
  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply::json(R"({"generation":3,"items":[)" + joined([&](std::size_t i, auto& n) {
                          return R"({"entryId":"e)" + std::to_string(i) + R"(","values":)" +
                                 cells(i, n) + "}";
                        }) +
                        "]}"));
  auto r = cli({"query"}, {"--json", "{}"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, joined(shown, ""));
  EXPECT_EQ(r.err, "# 9 row(s) · generation 3\n");

  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1",
            Reply::json(R"({"id":"sht_1","headers":[{"id":"hdr_n","code":"n","meta":"number"},)"
                        R"({"id":"hdr_o","code":"o","meta":"text"}]})"));
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/entries",
            Reply::json(R"({"items":[)" + joined([&](std::size_t i, auto& n) {
                          std::string values = cells(i, n);
                          values.replace(values.find("\"n\""), 3, "\"hdr_n\"");
                          values.replace(values.find("\"o\""), 3, "\"hdr_o\"");
                          return R"({"id":"e)" + std::to_string(i) + R"(","values":)" + values +
                                 "}";
                        }) +
                        "]}"));
  r = cli({"entry", "query", "sht_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, joined(shown, ""));

  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply::json(R"({"items":[{"values":{"d":{"date":12.50},"e":{"date":1e400},)"
                        R"("f":{"date":-0},"g":{"date":18446744073709551616}}}]})"));
  r = cli({"query"}, {"--json", "{}"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "d=12.50  e=1e400  f=1970-01-01T00:00:00Z  g=18446744073709551616\n");
}

TEST_F(NumberTextTest, PrettyAnswersWriteTheNumberText) {
  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply::json("{\"v\":[" + joined([](std::size_t, auto& n) { return n; }) + "]}"));
  auto r = cli({"query"}, {"--json", "{}", "--raw"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"v\": [\n" +
                       joined([](std::size_t, auto& n) { return "    " + n; }, ",\n") +
                       "\n  ]\n}\n");

  server.on("GET", "/v1/workspaces/ws_1/ledger/context", Reply::json(R"({"b":12.50,"a":[1E-7]})"));
  r = cli({"context"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"a\": [\n    1E-7\n  ],\n  \"b\": 12.50\n}\n");
}

TEST_F(NumberTextTest, PulledRowsAndRecipeKeepTheServersNumbers) {
  const std::string rows = joined(
      [](std::size_t, auto& n) { return R"({"sourceEntryId":"ent","cells":{"v":)" + n + "}}"; });
  server.on("POST", "/v1/workspaces/ws_1/derivations/drv_1/pull",
            Reply::json(R"({"batchId":"b","pendingTotal":18446744073709551616,)"
                        R"("derivation":{"id":"drv_1","version":1e400},"rows":[)" +
                        rows + "]}"));
  auto r = cli({"tasks", "pull", "drv_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(
      read_file(cwd() / "batch/rows.jsonl"),
      joined([](std::size_t,
                auto& n) { return R"({"cells":{"v":)" + n + R"(},"sourceEntryId":"ent"})" + "\n"; },
             ""));
  EXPECT_EQ(read_file(cwd() / "batch/recipe.json"),
            "{\n  \"batchId\": \"b\",\n  \"id\": \"drv_1\",\n  \"version\": 1e400\n}");
  EXPECT_NE(r.out.find("\n  \"pendingTotal\": 18446744073709551616,\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  \"version\": 1e400\n"), std::string::npos) << r.out;
}

TEST_F(NumberTextTest, RequestBodiesSendTheUsersNumbers) {
  server.on("POST", "/v1/workspaces/ws_1/derivations/drv_1/submit", Reply::json("{}"));
  write_file(cwd() / "out.jsonl",
             joined([](std::size_t,
                       auto& n) { return R"({"sourceEntryId":"ent","cells":{"v":)" + n + "}}\n"; },
                    ""));
  auto r = cli({"tasks", "submit", "drv_1", "out.jsonl"},
               {"--prompt-hash", "H", "--model", "M", "--batch-id", "b"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().body,
            R"({"batchId":"b","model":"M","promptSha256":"H","rows":[)" +
                joined([](std::size_t, auto& n) {
                  return R"({"cells":{"v":)" + n + R"(},"sourceEntryId":"ent"})";
                }) +
                "]}");

  server.on("POST", "/v1/workspaces/ws_1/query", Reply::json("{}"));
  const std::string list = "[" + joined([](std::size_t, auto& n) { return n; }) + "]";
  write_file(cwd() / "q.json", list);
  r = cli({"query"}, {"--file", "q.json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().body, R"({"query":)" + list + "}");
}

// A million rows of eight `-0` cells (about 78 MB) under a 256 MiB address space. Held as a value
// tree the answer would take well over a gigabyte; every command that prints or saves an answer
// walks it in place and shows it all. An answer larger than the process may hold at all runs out
// of memory, which is a reported error, never a signal.
TEST_F(NumberTextTest, LargeAnswersUnderAnAddressSpaceCap) {
  if (kProgramSanitized) GTEST_SKIP() << "a sanitized program cannot start under the cap";
  constexpr uint64_t kCapMib = 256;
  constexpr int kRows = 1'000'000;
  const std::string row = R"({"id":"e","values":{"a":-0,"b":-0,"c":-0,"d":-0,"e":-0,"f":-0,)"
                          R"("g":-0,"h":-0}})";
  std::string rows;
  rows.reserve(kRows * (row.size() + 1));
  for (int i = 0; i < kRows; ++i) {
    if (i != 0) rows += ',';
    rows += row;
  }
  const std::string line = "a=-0  b=-0  c=-0  d=-0  e=-0  f=-0  g=-0  h=-0\n";
  server.on("POST", "/v1/workspaces/ws_1/query",
            Reply::json(R"({"generation":1,"items":[)" + rows + "]}"));
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1", Reply::json(R"({"id":"sht_1"})"));
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/entries",
            Reply::json(R"({"items":[)" + rows + "]}"));
  server.on("POST", "/v1/workspaces/ws_1/derivations/drv_1/pull",
            Reply::json(R"({"batchId":"b","rows":[)" + rows + "]}"));
  server.on("GET", "/v1/workspaces/ws_1/ledger/context",
            Reply::json("[" + rows.substr(0, kRows / 2 * (row.size() + 1) - 1) + "]"));
  const std::filesystem::path out = cwd() / "out.txt";
  set_stdout_file(out);
  set_address_space_mib(kCapMib);

  auto r = cli({"query"}, {"--json", "{}"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "# 1000000 row(s) · generation 1\n");
  EXPECT_EQ(std::filesystem::file_size(out), kRows * line.size());
  EXPECT_EQ(read_file(out).substr(0, 2 * line.size()), line + line);

  r = cli({"query"}, {"--json", "{}", "--raw"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string raw_head =
      "{\n  \"generation\": 1,\n  \"items\": [\n    {\n      \"id\": \"e\",\n      "
      "\"values\": {\n        \"a\": -0,\n";
  EXPECT_EQ(read_file(out).substr(0, raw_head.size()), raw_head);

  r = cli({"entry", "query", "sht_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(std::filesystem::file_size(out), kRows * (line.size() + 2));
  EXPECT_EQ(read_file(out).substr(0, line.size() + 2), "e\t" + line);

  r = cli({"tasks", "pull", "drv_1"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string compact_row =
      R"({"id":"e","values":{"a":-0,"b":-0,"c":-0,"d":-0,"e":-0,"f":-0,"g":-0,"h":-0}})"
      "\n";
  EXPECT_EQ(std::filesystem::file_size(cwd() / "batch/rows.jsonl"), kRows * compact_row.size());
  EXPECT_EQ(read_file(cwd() / "batch/rows.jsonl").substr(0, compact_row.size()), compact_row);
  EXPECT_NE(read_file(out).find("\"pulledRows\": 1000000,"), std::string::npos);

  // Printed as pretty JSON from the answer's text, as the listings are.
  r = cli({"context"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string pretty_row =
      "  {\n    \"id\": \"e\",\n    \"values\": {\n      \"a\": -0,\n      \"b\": -0,\n"
      "      \"c\": -0,\n      \"d\": -0,\n      \"e\": -0,\n      \"f\": -0,\n"
      "      \"g\": -0,\n      \"h\": -0\n    }\n  }";
  EXPECT_EQ(
      std::filesystem::file_size(out),
      2 + kRows / 2 * (pretty_row.size() + 2) - 2 + 3);  // "[\n", rows joined by ",\n", "\n]\n"
  EXPECT_EQ(read_file(out).substr(0, 2 + pretty_row.size() + 2), "[\n" + pretty_row + ",\n");

  // Larger than the process may hold: the body cannot be read whole.
  RawServer raw(200, "application/json", "[", uint64_t{384} << 20);
  for (auto head : {std::initializer_list<std::string>{"query", "--json", "{}"},
                    std::initializer_list<std::string>{"tasks", "pull", "drv_1"}}) {
    r = run(with_conn(head, {}, raw.url()));
    EXPECT_EQ(r.status, 1) << r;
    // A pull's answer lost past its head says first that the server may hold a batch.
    const std::string report = *head.begin() == "tasks"
                                   ? "Error: the pull's answer could not be read whole: the "
                                     "server may hold a batch as pulled"
                                   : "Error: read body of POST " + raw.url();
    EXPECT_THAT(r.err, ::testing::StartsWith(report));
    EXPECT_THAT(r.err, ::testing::HasSubstr("read body of POST " + raw.url()));
    EXPECT_THAT(r.err, ::testing::EndsWith("out of memory reading the answer's body\n"));
  }
}

}  // namespace
}  // namespace quorvex::testing
