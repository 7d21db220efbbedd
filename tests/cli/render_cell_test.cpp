#include "cli/render_cell.hpp"

#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "platform/json_view.hpp"
#include "platform/terminal_text.hpp"
#include "support/render_cell_oracle.hpp"

namespace quorvex::cli {
namespace {

// The whole text `render_cell` hands on for a cell.
std::string shown(const platform::JsonView& cell) {
  std::string text;
  render_cell(cell, [&](std::string_view piece) { text.append(piece); });
  return text;
}

TEST(RenderCell, EveryCellForm) {
  // Rendered from the cell's text, as answers are: every number keeps the text it has on the wire.
  const std::pair<const char*, const char*> cases[] = {
      {"null", ""},
      {R"("empty")", "empty"},
      {R"("")", ""},
      {R"("plain")", "plain"},
      {"{}", "empty"},
      {R"({"text":"hello"})", "hello"},
      {R"({"text":""})", ""},
      {R"({"text":5})", "5"},
      {R"({"number":"12.50"})", "12.50"},
      {R"({"number":12.5})", "12.5"},
      {R"({"number":-3})", "-3"},
      {R"({"number":true})", "true"},
      {R"({"bool":false})", "false"},
      {R"({"bool":true})", "true"},
      {R"({"bool":"yes"})", R"("yes")"},
      // one hour after a midnight UTC
      {R"({"date":1769821200000000})", "2026-01-31T01:00:00Z"},
      {R"({"date":1769821200999999})", "2026-01-31T01:00:00Z"},
      {R"({"date":0})", "1970-01-01T00:00:00Z"},
      {R"({"date":-1})", "1969-12-31T23:59:59Z"},
      {R"({"date":1.5})", "1.5"},
      {R"({"date":1e3})", "1e3"},
      {R"({"date":1000.0})", "1000.0"},
      {R"({"date":"2026-01-01"})", R"("2026-01-01")"},
      // year 10000 and year -1 take a sign and four digits
      {R"({"date":253402300800000000})", "+10000-01-01T00:00:00Z"},
      {R"({"date":-62198755200000000})", "-0001-01-01T00:00:00Z"},
      // the ends of the 64-bit range lie outside the calendar
      {R"({"date":9223372036854775807})", "9223372036854775807"},
      {R"({"date":-9223372036854775808})", "-9223372036854775808"},
      {R"({"date":9223372036854775808})", "9223372036854775808"},
      {R"({"json":{"k":1}})", R"({"k":1})"},
      {R"({"json":"x"})", "x"},
      {R"({"json":[1, "a"]})", R"([1,"a"])"},
      {R"({"json":null})", "null"},
      {R"({"select":"opt_1"})", R"("opt_1")"},
      {R"({"multiSelect":["opt_1","opt_2"]})", R"(["opt_1","opt_2"])"},
      {R"({"reference":{"sheet":"sht_1","entry":"ent_1"}})",
       R"({"entry":"ent_1","sheet":"sht_1"})"},
      // several members: the first in byte order of the keys decides
      {R"({"text":"t","bool":true})", "true"},
      {"true", "true"},
      {"42", "42"},
      {"-0.25", "-0.25"},
      {R"([1,{"b":2,"a":1}])", R"([1,{"a":1,"b":2}])"},
      {"[]", "[]"},
  };
  for (const auto& [input, want] : cases) {
    auto view = platform::view_json_exact(input);
    ASSERT_TRUE(view) << input;
    EXPECT_EQ(shown(*view), want) << input;
  }
}

// Cells rendered from an answer's text against the plain reading of the cell forms on the value the
// exact reader builds: number texts, escapes, controls, and repeated, unordered or long kind names.
TEST(RenderCell, FromTheAnswersTextAsFromItsValue) {
  const char* cells[] = {
      "null",
      R"("empty")",
      R"("a\u0000b\u001b[1m\u009b")",
      "{}",
      R"({"text":"x\ny"})",
      R"({"number":"-0"})",
      R"({"number":-0})",
      R"({"number":12.50})",
      R"({"number":1E-7})",
      R"({"bool":true})",
      R"({"bool":null})",
      R"({"date":1769821200000000})",
      R"({"date":-0})",
      R"({"date":1769821200000000.0})",
      R"({"date":123456789012345678901234567890})",
      R"({"date":1.5e3})",
      R"({"json":{"b":[-0,1.0],"a":"\u007f"}})",
      R"({"json":"\u0085"})",
      R"({"text":"t","bool":true,"bool":false})",
      R"({"z":1,"\u0061":[]})",
      R"({"multiSelect":["x","\ud83d\ude00"]})",
      "[1,-0,[[]],{}]",
      "-0",
      "1e400",
      "false",
      R"({"numbers":"x"})",
      R"({"numbe":"x"})",
      R"({"\u0074ext":"escaped kind"})",
      R"({"t\u0065xt\u0000":"kind with NUL"})",
  };
  for (const char* input : cells) {
    SCOPED_TRACE(input);
    auto value = platform::read_json_exact(input);
    auto view = platform::view_json_exact(input);
    ASSERT_TRUE(value);
    ASSERT_TRUE(view);
    EXPECT_EQ(shown(*view), testing::render_cell_oracle(*value));
  }
}

// A listing's lines come in bounded pieces however large one cell is, with server text made
// terminal-safe and the listing's own separators kept.
TEST(RowLines, LargeCellsComeInSafePieces) {
  std::string text = R"({"text":")";
  for (int i = 0; i < 50000; ++i) text += "\\u001b[1m\\u00e9\\n";
  text += R"("})";
  auto view = platform::view_json_exact(text);
  ASSERT_TRUE(view);
  std::string out;
  std::size_t pieces = 0;
  {
    RowLines lines([&](std::string_view piece) {
      ++pieces;
      EXPECT_LE(piece.size(), std::size_t{256} << 10);
      out.append(piece);
    });
    lines.text("na\tme\x1b");
    lines.separator("=");
    lines.cell(*view);
    lines.end_line();
    lines.flush();
  }
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(out, "na\tme\xEF\xBF\xBD=" + platform::terminal_safe_line(shown(*view)) + "\n");
}

}  // namespace
}  // namespace quorvex::cli
