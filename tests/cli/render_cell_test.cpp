#include "cli/render_cell.hpp"

#include <gtest/gtest.h>

#include "platform/json.hpp"

namespace quorvex::cli {
namespace {

TEST(RenderCell, EveryCellForm) {
  // Parsed by the program's own JSON reader, as the answers are, so integer and float payloads
  // keep the types they have on the wire.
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
      {R"({"date":1e3})", "1000.0"},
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
    auto value = platform::read_json(input);
    ASSERT_TRUE(value) << input;
    EXPECT_EQ(render_cell(*value), want) << input;
  }
}

}  // namespace
}  // namespace quorvex::cli
