// `query`: command lines to `QueryArgs`, refusals, and the texts of its help.
#include "cli/grammar/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using query::QueryArgs;

struct RecordCase {
  std::vector<std::string> words;
  QueryArgs want;
};

TEST(QueryGrammar, CommandLinesYieldRecords) {
  const RecordCase cases[] = {
      {{"query"}, {.format = "json"}},
      {{"query", "--json", R"({"select":{}})", "--explain", "--as-of", "7", "--limit", "+25",
        "--raw", "--format", "parquet", "--out", "result.parquet"},
       {.json = R"({"select":{}})",
        .explain = true,
        .as_of = 7,
        .limit = 25,
        .raw = true,
        .format = "parquet",
        .out = "result.parquet"}},
      {{"query", "--file", "q.json", "--format", "csv"}, {.file = "q.json", .format = "csv"}},
      {{"query", "--limit", "0", "--as-of", "18446744073709551615"},
       {.as_of = 18446744073709551615ull, .limit = 0, .format = "json"}},
      {{"query", "--json=", "--out=x.arrow"}, {.json = "", .format = "json", .out = "x.arrow"}},
      // Connection flags come first in the record but may stand anywhere on the line.
      {{"query", "--raw", "--url", "http://h:1", "--token", "", "--workspace", "ws_1",
        "--timeout-secs", "+45"},
       {.conn = {.url = "http://h:1", .token = "", .workspace = "ws_1", .timeout_secs = 45},
        .raw = true,
        .format = "json"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record<QueryArgs>(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(QueryGrammar, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"query", "--json", "{}", "--file", "q.json"},
      {"query", "--file", "q.json", "--json", "{}"},
      {"query", "--limit", "-1"},
      {"query", "--limit", "2.5"},
      {"query", "--limit", ""},
      {"query", "--limit", "0x10"},
      {"query", "--as-of", "18446744073709551616"},
      {"query", "--as-of", "-0"},
      {"query", "--explain", "--explain"},
      {"query", "--format", "json", "--format", "arrow"},
      {"query", "--explain=true"},
      {"query", "--raw=yes"},
      {"query", "--file", ""},
      {"query", "--out="},
      {"query", "select"},
      {"query", "--bogus"},
      {"query", "--timeout-secs", "1.5"},
      {"query", "--json"},
  };
  for (const auto& words : refused) expect_usage_error(words);
}

TEST(QueryGrammar, RefusalsNameTheirReason) {
  expect_usage_error_naming({"query", "--file", "q.json", "--json", "{}"}, "cannot be used with");
  expect_usage_error_naming({"query", "--json", "{}", "--file", "q.json"}, "cannot be used with");
  expect_usage_error_naming({"query", "--limit", "-1"}, "--limit <LIMIT>");
  expect_usage_error_naming({"query", "--as-of", "18446744073709551616"}, "--as-of <AS_OF>");
}

const HelpCase kHelpCases[] = {
    {{"query"},
     {
         "Declarative ad-hoc query over the query seam — select / group / join / union / … without "
         "materializing a derived table (ADR 0046)",
         R"qx(The query as JSON — either a bare `QueryOp` (`{"select":{…}}`) or a full request object (`{"query":{…},"explain":true}`). If omitted (and no `--file`), JSON is read from stdin)qx",
         "Read the query JSON from this file instead of `--json` / stdin",
         "Dry-run: return the plan (op + estimated scan rows) without executing",
         "Optimistic version guard — run only if the source is still at this `generation`, else "
         "the server returns 409 (ADR 0046 D5)",
         "Max rows per page",
         "Print the raw JSON response instead of a rendered table",
         "Output format: `json` (default, rendered) / `arrow` / `parquet`. The binary formats go "
         "to `--out` (or stdout) for BI / data-lake ingest",
         "Write the response bytes here (for `--format arrow|parquet`)",
     }},
};

TEST(QueryGrammar, HelpShowsEveryText) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
}

TEST(QueryGrammar, HelpListsConnectionFlagsFirstThenOwnOptionsInOrder) {
  std::string help = help_of({"query"});
  std::vector<std::string> order = conn_flags();
  for (const char* own : {"--json <JSON>", "--file <FILE>", "--explain", "--as-of <AS_OF>",
                          "--limit <LIMIT>", "--raw", "--format <FORMAT>", "--out <OUT>"}) {
    order.push_back(own);
  }
  EXPECT_TRUE(appear_in_order(help, order)) << help;
  EXPECT_NE(help.find("[default: json]"), std::string::npos) << help;
  EXPECT_NE(help.find("[default: 30]"), std::string::npos) << help;
  EXPECT_EQ(help.find("[env:"), std::string::npos) << help;
}

const RowCase kRowCases[] = {
    {{"query"},
     "--json <JSON>",
     R"qx(The query as JSON — either a bare `QueryOp` (`{"select":{…}}`) or a full request object (`{"query":{…},"explain":true}`). If omitted (and no `--file`), JSON is read from stdin)qx"},
    {{"query"}, "--file <FILE>", "Read the query JSON from this file instead of `--json` / stdin"},
    {{"query"},
     "--explain",
     "Dry-run: return the plan (op + estimated scan rows) without executing"},
    {{"query"},
     "--as-of <AS_OF>",
     "Optimistic version guard — run only if the source is still at this `generation`, else the "
     "server returns 409 (ADR 0046 D5)"},
    {{"query"}, "--limit <LIMIT>", "Max rows per page"},
    {{"query"}, "--raw", "Print the raw JSON response instead of a rendered table"},
    {{"query"},
     "--format <FORMAT>",
     "Output format: `json` (default, rendered) / `arrow` / `parquet`. The binary formats go to "
     "`--out` (or stdout) for BI / data-lake ingest"},
    {{"query"}, "--out <OUT>", "Write the response bytes here (for `--format arrow|parquet`)"},
};

TEST(QueryGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
