// `formula recompute` and `migrate process-columns` end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/conn_flags.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSheets = "/v1/workspaces/ws_1/sheets";

class FormulaTest : public CliTest {
 protected:
  RunResult recompute(std::vector<std::string> extra, const std::string& url = {}) {
    std::vector<std::string> args = {
        "formula", "recompute", "--url",       url.empty() ? server.url() + "//" : url,
        "--token", "t",         "--workspace", "ws_1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
};

TEST_F(FormulaTest, RecomputesEverySheetAndReportsFailures) {
  server.on("GET", kSheets,
            Reply::json(R"({"items":[{"id":"sht_a"},{"id":7},{"id":"sht_b"},{"id":"sht_c"},{}]})"));
  server.on("POST", "/v1/workspaces/ws_1/sheets/sht_a/aggregates/recompute",
            Reply::json(R"({"valuesWritten":3})"));
  server.on("POST", "/v1/workspaces/ws_1/sheets/sht_a/formulas/recompute",
            Reply::json(R"({"rowsRewritten":-4})"));
  server.on("POST", "/v1/workspaces/ws_1/sheets/sht_b/aggregates/recompute", Reply::empty(204));
  server.on("POST", "/v1/workspaces/ws_1/sheets/sht_c/aggregates/recompute",
            Reply::json(R"({"valuesWritten":2})"));
  server.on("POST", "/v1/workspaces/ws_1/sheets/sht_c/formulas/recompute",
            Reply::text("boom", 500));
  set_env("QUORVEX_TASK", "task_1");
  auto r = recompute({});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "  ✓ sht_a: 3 aggregate value(s), 0 row(s) recomputed\n"
            "done: 3 sheet(s), 3 aggregate value(s), 0 row(s) total\n");
  EXPECT_EQ(r.err,
            "  ✗ sht_b aggregates: status=204 No Content body={}\n"
            "  ✗ sht_c formulas: status=500 Internal Server Error body={}\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 6u);  // sht_b's formulas are never asked for
  for (const auto& q : reqs) {
    EXPECT_EQ(q.header("authorization"), "Bearer t");
    EXPECT_FALSE(q.has_header("x-quorvex-task"));
    EXPECT_EQ(q.body, "");
  }
  EXPECT_EQ(reqs[0].target, kSheets);
}

TEST_F(FormulaTest, TotalsOfHugeCountsDoNotWrap) {
  server.on("GET", kSheets, Reply::json(R"({"items":[{"id":"sht_a"},{"id":"sht_b"}]})"));
  for (const char* sid : {"sht_a", "sht_b"}) {
    std::string sheet = std::string(kSheets) + "/" + sid;
    server.on("POST", sheet + "/aggregates/recompute",
              Reply::json(R"({"valuesWritten":18446744073709551615})"));
    server.on("POST", sheet + "/formulas/recompute",
              Reply::json(R"({"rowsRewritten":18446744073709551615})"));
  }
  auto r = recompute({});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "  ✓ sht_a: 18446744073709551615 aggregate value(s), 18446744073709551615 row(s) "
            "recomputed\n"
            "  ✓ sht_b: 18446744073709551615 aggregate value(s), 18446744073709551615 row(s) "
            "recomputed\n"
            "done: 2 sheet(s), 36893488147419103230 aggregate value(s), 36893488147419103230 "
            "row(s) total\n");
}

TEST_F(FormulaTest, DryRunsEmptyListsAndListFailures) {
  auto r = recompute({"--dry-run"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "dry-run: would GET " + server.url() + kSheets + " to enumerate sheets\n");
  r = recompute({"--dry-run", "--sheet", "sht_x"});
  EXPECT_EQ(r.out, "dry-run: would POST " + server.url() + kSheets +
                       "/sht_x/aggregates/recompute\ndry-run: would POST " + server.url() +
                       kSheets +
                       "/sht_x/formulas/recompute\ndone: 1 sheet(s), 0 aggregate value(s), 0 "
                       "row(s) total\n");
  EXPECT_TRUE(server.requests().empty());

  server.on("GET", kSheets, Reply::json(R"({"items":[]})"));
  r = recompute({});
  EXPECT_EQ(r.out, "no sheets to recompute\n");
  server.on("GET", kSheets, Reply::json(R"({"x":1})"));
  r = recompute({});
  EXPECT_EQ(r.out, "no sheets to recompute\n");
  server.on("GET", kSheets, Reply::text("nope", 403));
  r = recompute({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: list sheets failed: status=403 Forbidden body=nope\n");
  server.on("GET", kSheets, Reply::text("not json", 200));
  r = recompute({});
  EXPECT_THAT(r.err, StartsWith("Error: parse list-sheets response\n"));
  r = recompute({}, "http://127.0.0.1:1");
  EXPECT_THAT(r.err, StartsWith("Error: GET http://127.0.0.1:1/v1/workspaces/ws_1/sheets\n"));
  r = recompute({"--sheet", "sht_1"}, "http://127.0.0.1:1/");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "  ✗ sht_1 aggregates: POST "
            "http://127.0.0.1:1/v1/workspaces/ws_1/sheets/sht_1/aggregates/recompute\n");
}

TEST_F(FormulaTest, MigrateProcessColumns) {
  std::string path = "/v1/workspaces/ws_1/derivations/drv_1/migrate-process-columns";
  server.on("POST", path, Reply::json(R"({"wouldAdd":["_source"],"rows":3})"));
  auto r = run(with_conn({"migrate", "process-columns", "drv_1"}, {}, server.url()));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"rows\": 3,\n  \"wouldAdd\": [\n    \"_source\"\n  ]\n}\n");
  EXPECT_EQ(r.err,
            "preview only — re-run with --confirm to add the columns and backfill the values\n");
  EXPECT_EQ(server.requests().back().target, path);
  EXPECT_EQ(server.requests().back().body, "{}");

  server.on("POST", path, Reply::empty(204));
  r = run(with_conn({"migrate", "process-columns", "drv_1", "--confirm"}, {}, server.url()));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.requests().back().target, path + "?confirm=true");

  server.on("POST", path, Reply::text("no", 404));
  r = run(with_conn({"migrate", "process-columns", "drv_1"}, {}, server.url()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("failed: status=404 Not Found body=no"));
}

}  // namespace
}  // namespace quorvex::testing
