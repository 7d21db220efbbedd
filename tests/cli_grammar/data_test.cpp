// `import` and `export`: command lines to `ImportArgs`/`ExportArgs`, refusals, help texts.
#include "cli/grammar/data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

using data::ExportArgs;
using data::ImportArgs;

TEST(ImportGrammar, CommandLinesYieldRecords) {
  struct Case {
    std::vector<std::string> words;
    ImportArgs want;
  };
  const Case cases[] = {
      {{"import", "data.csv"}, {.file = "data.csv"}},
      {{"import", "data.csv", "--sheet", "sht_1", "--new", "Leads"},
       {.file = "data.csv", .sheet = "sht_1", .new_ = "Leads"}},
      {{"import", "--add-missing-columns", "a.xlsx"},
       {.file = "a.xlsx", .add_missing_columns = true}},
      {{"import", "a.csv", "--ignore-unknown-columns", "--sheet", "sht_1"},
       {.file = "a.csv", .sheet = "sht_1", .ignore_unknown_columns = true}},
      {{"import", "a.csv", "--new", "", "--workspace", "ws_9"},
       {.conn = {.workspace = "ws_9"}, .file = "a.csv", .new_ = ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record<ImportArgs>(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(ExportGrammar, CommandLinesYieldRecords) {
  struct Case {
    std::vector<std::string> words;
    ExportArgs want;
  };
  const Case cases[] = {
      {{"export", "sht_1"}, {.sid = "sht_1", .format = "csv"}},
      {{"export", "sht_1", "--format", "xlsx", "--out", "o.xlsx"},
       {.sid = "sht_1", .format = "xlsx", .out = "o.xlsx"}},
      {{"export", "--format=pdf", "not-an-id"}, {.sid = "not-an-id", .format = "pdf"}},
      {{"export", "sht_1", "--timeout-secs", "0"},
       {.conn = {.timeout_secs = 0}, .sid = "sht_1", .format = "csv"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record<ExportArgs>(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(ImportExportGrammar, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"import"},
      {"import", ""},
      {"import", "a.csv", "b.csv"},
      {"import", "a.csv", "--add-missing-columns", "--ignore-unknown-columns"},
      {"import", "a.csv", "--ignore-unknown-columns", "--add-missing-columns"},
      {"import", "a.csv", "--add-missing-columns=true"},
      {"import", "a.csv", "--sheet", "s1", "--sheet", "s2"},
      {"import", "a.csv", "--add-missing-columns", "--add-missing-columns"},
      {"import", "a.csv", "--replace"},
      {"export"},
      {"export", "sht_1", "sht_2"},
      {"export", "sht_1", "--out", ""},
      {"export", "sht_1", "--format", "csv", "--format", "xlsx"},
      {"export", "sht_1", "--timeout-secs", "-1"},
  };
  for (const auto& words : refused) expect_usage_error(words);
}

TEST(ImportExportGrammar, MissingPositionalIsNamed) {
  EXPECT_NE(run({"import"}).err.find("<FILE>"), std::string::npos);
  EXPECT_NE(run({"export"}).err.find("<SID>"), std::string::npos);
}

TEST(ImportExportGrammar, ColumnPoliciesConflictInBothOrders) {
  expect_usage_error_naming(
      {"import", "a.csv", "--add-missing-columns", "--ignore-unknown-columns"},
      "cannot be used with");
  expect_usage_error_naming(
      {"import", "a.csv", "--ignore-unknown-columns", "--add-missing-columns"},
      "cannot be used with");
}

const HelpCase kHelpCases[] = {
    {{"import"},
     {
         "Import a CSV / XLSX file into a new or existing sheet",
         "Path to the CSV / XLSX file to import",
         "Import into this existing sheet (`sht_...`). If omitted, a new sheet is created from the "
         "file",
         "Name for the new sheet (new-sheet mode only). Defaults to the file stem",
         "Create a column for each file column the table doesn't have (type inferred from the "
         "data), instead of refusing the import",
         "Import only the columns the table already has, dropping the rest. The dropped columns "
         "are named on stderr and counted in the report",
     }},
    {{"export"},
     {
         "Export a sheet to CSV / XLSX",
         "Sheet id (`sht_...`)",
         "Export format",
         "Output file. Defaults to stdout",
     }},
};

TEST(ImportExportGrammar, HelpShowsEveryText) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
}

TEST(ImportExportGrammar, HelpListsConnectionFlagsFirst) {
  std::string import_help = help_of({"import"});
  std::vector<std::string> order = conn_flags();
  order.insert(order.end(), {"--sheet <SHEET>", "--new <NEW>", "--add-missing-columns",
                             "--ignore-unknown-columns"});
  EXPECT_TRUE(appear_in_order(import_help, order)) << import_help;

  std::string export_help = help_of({"export"});
  order = conn_flags();
  order.insert(order.end(), {"--format <FORMAT>", "--out <OUT>"});
  EXPECT_TRUE(appear_in_order(export_help, order)) << export_help;
  EXPECT_NE(export_help.find("[default: csv]"), std::string::npos) << export_help;
  EXPECT_NE(export_help.find("<SID>"), std::string::npos) << export_help;
}

const RowCase kRowCases[] = {
    {{"import"}, "<FILE>", "Path to the CSV / XLSX file to import"},
    {{"import"},
     "--sheet <SHEET>",
     "Import into this existing sheet (`sht_...`). If omitted, a new sheet is created from the "
     "file"},
    {{"import"},
     "--new <NEW>",
     "Name for the new sheet (new-sheet mode only). Defaults to the file stem"},
    {{"import"},
     "--add-missing-columns",
     "Create a column for each file column the table doesn't have (type inferred from the data), "
     "instead of refusing the import"},
    {{"import"},
     "--ignore-unknown-columns",
     "Import only the columns the table already has, dropping the rest. The dropped columns are "
     "named on stderr and counted in the report"},
    {{"export"}, "<SID>", "Sheet id (`sht_...`)"},
    {{"export"}, "--format <FORMAT>", "Export format"},
    {{"export"}, "--out <OUT>", "Output file. Defaults to stdout"},
};

TEST(ImportExportGrammar, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& c : kRowCases) expect_row(c);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
