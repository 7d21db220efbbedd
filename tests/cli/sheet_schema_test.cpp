/*
 * Pins how a sheet answer becomes two maps, column code to header id and kind and header id to
 * code, with malformed parts giving fewer entries instead of a failure.
 */
#include "cli/sheet_schema.hpp"

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

TEST(SheetSchema, ColumnsFromAnswer) {
  Json answer = Json::parse(R"({"headers":[
    {"id":"hdr_1","code":"when","meta":{"date":{"fmt":1}}},
    {"id":"hdr_2","code":"blob","meta":"json"},
    {"id":"hdr_3","code":"note"},
    {"id":"hdr_4","code":"n","meta":{}},
    {"id":"hdr_5","code":"num","meta":7},
    {"id":5,"code":"skipped"},
    {"id":"hdr_6"},
    "junk",
    {"id":"hdr_7","code":"note","meta":"bool"}
  ]})");
  SheetColumns cols = sheet_columns_from_answer(answer);
  // Nine elements give five codes: the numeric id, the missing code and the bare string are passed
  // over, and both `note` headers share one entry.
  ASSERT_EQ(cols.by_code.size(), 5u);
  EXPECT_EQ(cols.by_code["when"], (std::pair<std::string, std::string>{"hdr_1", "date"}));
  EXPECT_EQ(cols.by_code["blob"].second, "json");
  EXPECT_EQ(cols.by_code["n"].second, "text");
  EXPECT_EQ(cols.by_code["num"].second, "text");
  // A later header with the same code replaces the earlier one.
  EXPECT_EQ(cols.by_code["note"], (std::pair<std::string, std::string>{"hdr_7", "bool"}));
  // Keyed by id, so the header replaced under its code still resolves here.
  EXPECT_EQ(cols.code_by_header["hdr_3"], "note");
  EXPECT_EQ(cols.code_by_header["hdr_7"], "note");

  for (const char* text : {"null", "[]", R"({"headers":{}})", R"({"x":1})"}) {
    SheetColumns none = sheet_columns_from_answer(Json::parse(text));
    EXPECT_TRUE(none.by_code.empty()) << text;
    EXPECT_TRUE(none.code_by_header.empty()) << text;
  }
}

}  // namespace
}  // namespace quorvex::cli
