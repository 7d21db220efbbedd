/*
 * Pins how `code=value` assignments become the values map sent to the server, and how date text
 * becomes microseconds since the Unix epoch. The fixture holds a fixed map from column code to
 * header id and kind, and puts each test under a zone other than UTC. The date cases call the date
 * reader directly. The conversion and failure cases go through the assignment parser, which looks
 * the code up in that map, and compare the resulting JSON or the full error chain.
 */
#include "cli/set_values.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/json.hpp"
#include "support/scoped_env.hpp"

namespace quorvex::cli {
namespace {

using Chain = std::vector<std::string>;

// Midnight UTC of 2026-01-31, in microseconds.
constexpr int64_t kJan31 = 1'769'817'600'000'000;
// 3600 seconds times 1'000'000. Wanted values are sums of these, so 09:00 on the day is kJan31 +
// 32'400'000'000.
constexpr int64_t kHour = 3'600'000'000;

// Every date case runs under a zone far from UTC: a reading that consulted the local zone would
// be off by hours.
class SetValues : public ::testing::Test {
 protected:
  // Setting the variable alone need not move a zone the C library has already loaded; tzset makes
  // it take up the new value. Kolkata is UTC+05:30, so a local reading of 2026-01-31 would come
  // out 19'800'000'000 too small.
  void SetUp() override {
    env_.set("TZ", "Asia/Kolkata");
    ::tzset();
  }
  void TearDown() override { ::tzset(); }

  // Code to header id and kind. Results are keyed by the id while error texts name the code, so
  // the two differ in each entry and a mix-up shows.
  ColumnsByCode columns_ = {
      {"Note", {"hdr_N", "text"}},    {"done", {"hdr_d", "bool"}},
      {"box", {"hdr_b", "checkbox"}}, {"when", {"hdr_w", "date"}},
      {"blob", {"hdr_j", "json"}},    {"amount", {"hdr_a", "number"}},
      {"link", {"hdr_l", "text"}},    {"pick", {"hdr_s", "single_select"}},
  };

 private:
  // A member rather than a local in SetUp, so it outlives SetUp and covers the test body.
  testing::ScopedEnv env_;
};

TEST_F(SetValues, DateReadings) {
  // An offset is subtracted: 09:00 at +08:00 is 01:00 UTC, and 09:00 at -01:30 is 10:30 UTC.
  // Digits past the microsecond are dropped, not rounded: .1234567 gives 123'456, and .9999999 in
  // the last second of 1969 gives -1'000'000 + 999'999 = -1 rather than 0.
  const std::pair<std::string, int64_t> cases[] = {
      {"2026-01-31", kJan31},
      {" 2026-01-31 ", kJan31},
      {"\u00a02026-01-31\u3000", kJan31},
      {"2026-1-5", kJan31 - 26 * 24 * kHour},
      {"2026-01-31T09:00", kJan31 + 9 * kHour},
      {"2026-01-31T09:00:00", kJan31 + 9 * kHour},
      {"2026-01-31 09:00:00", kJan31 + 9 * kHour},
      {"2026-01-31T09:00:30", kJan31 + 9 * kHour + 30'000'000},
      {"2026-01-31T09:00:00+08:00", kJan31 + kHour},
      {"2026-01-31T09:00:00Z", kJan31 + 9 * kHour},
      {"2026-01-31t09:00:00z", kJan31 + 9 * kHour},
      {"2026-01-31 09:00:00-01:30", kJan31 + 10 * kHour + kHour / 2},
      {"2026-01-31T00:00:00.1234567Z", kJan31 + 123'456},
      {"1969-12-31T23:59:59.9999999Z", -1},
      {"1969-12-31", -24 * kHour},
      {"1970-01-01T00:00", 0},
      {"2024-02-29", 1'709'164'800'000'000},
      // A leap second is the first second of the next minute.
      {"2026-01-30T23:59:60", kJan31},
      {"+10000-01-01", 253'402'300'800'000'000},
      {"-0001-12-31T23:59:59", -62'167'219'201'000'000},
  };
  for (const auto& [text, want] : cases) {
    // The reader is called without the column map, so these cases cover the text forms alone.
    auto got = read_set_date(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Many of these sit one step from an accepted form. Hours and minutes without seconds need the
  // `T` and no zone, a fraction needs a zone, second 60 passes but 61 does not, and a five-digit
  // year needs its sign.
  for (const char* text : {"2026-01-31 09:00",
                           "2026-02-30",
                           "2025-02-29",
                           "2026-13-01",
                           "2026-00-10",
                           "2026-01-00",
                           "2026-01-31T24:00",
                           "2026-01-31T09:60",
                           "2026-01-31T09:00:61",
                           "2026/01/31",
                           "31.01.2026",
                           "2026-01-31T09",
                           "2026-01-31T",
                           "2026-01-31T09:00:00.5",
                           "2026-01-31T09:00+08:00",
                           "2026-01-31Z",
                           "20260131",
                           "2026-01-31x",
                           "",
                           "  ",
                           "today",
                           "12026-01-01",
                           "+262143-01-01",
                           "-262144-12-31",
                           "2026-001-01"}) {
    EXPECT_FALSE(read_set_date(text)) << text;
  }
}

TEST_F(SetValues, Conversions) {
  struct Case {
    std::string assignment;
    std::string want;  // the values map, compact
  };
  // The text splits at the first `=`, so `link=a=b` keeps `a=b` as its value. Spaces around the
  // code are dropped, but a bool value is compared untrimmed: `done= yes` is false, as is any
  // other word outside the accepted ones. A number travels as the raw text, spaces included, and
  // kinds without a form of their own, such as `single_select`, are sent as text.
  const Case cases[] = {
      {"Note=", R"({"hdr_N":"empty"})"},
      {"amount=", R"({"hdr_a":"empty"})"},
      {"when=", R"({"hdr_w":"empty"})"},
      {"blob=", R"({"hdr_j":"empty"})"},
      {"link=a=b", R"({"hdr_l":{"text":"a=b"}})"},
      {" done =yes", R"({"hdr_d":{"bool":true}})"},
      {"done= yes", R"({"hdr_d":{"bool":false}})"},
      {"done=TRUE", R"({"hdr_d":{"bool":true}})"},
      {"done=Y", R"({"hdr_d":{"bool":true}})"},
      {"done=t", R"({"hdr_d":{"bool":true}})"},
      {"done=1", R"({"hdr_d":{"bool":true}})"},
      {"box=Yes", R"({"hdr_b":{"bool":true}})"},
      {"done=false", R"({"hdr_d":{"bool":false}})"},
      {"done=no", R"({"hdr_d":{"bool":false}})"},
      {"done=0", R"({"hdr_d":{"bool":false}})"},
      {"done=2", R"({"hdr_d":{"bool":false}})"},
      {"done=on", R"({"hdr_d":{"bool":false}})"},
      {"amount=abc", R"({"hdr_a":{"number":"abc"}})"},
      {"amount= 1.50 ", R"({"hdr_a":{"number":" 1.50 "}})"},
      {"when= 2026-01-31 ", R"({"hdr_w":{"date":1769817600000000}})"},
      {"when=2026-01-31T09:00", R"({"hdr_w":{"date":1769850000000000}})"},
      {"blob= {\"k\": [1, 2.5, null]} ", R"({"hdr_j":{"json":{"k":[1,2.5,null]}}})"},
      {"blob=\"s\"", R"({"hdr_j":{"json":"s"}})"},
      // Numbers go to the server as the user wrote them.
      {"blob=[1.50, -0, 1e400, 18446744073709551616]",
       R"({"hdr_j":{"json":[1.50,-0,1e400,18446744073709551616]}})"},
      {"pick=red", R"({"hdr_s":{"text":"red"}})"},
      {"\u3000Note\u00a0=x", R"({"hdr_N":{"text":"x"}})"},
  };
  for (const auto& c : cases) {
    auto got = parse_set_assignments({c.assignment}, columns_);
    ASSERT_TRUE(got) << c.assignment << ": " << got.error().message();
    // Written with the project's own writer, since the number case expects texts such as 1.50 and
    // 1e400 to come back unchanged.
    EXPECT_EQ(platform::write_json_compact(*got), c.want) << c.assignment;
  }
  // Keys in byte order; a later assignment to the same column wins.
  auto many = parse_set_assignments({"Note=a", "amount=1", "Note=b"}, columns_);
  ASSERT_TRUE(many);
  // Three assignments leave two members. hdr_N precedes hdr_a because upper-case N is the smaller
  // byte.
  EXPECT_EQ(many->dump(), R"({"hdr_N":{"text":"b"},"hdr_a":{"number":"1"}})");
}

TEST_F(SetValues, Failures) {
  // Begins with the closing quote of the rejected value, so each case can put its own text in
  // front.
  const std::string date_help =
      "' is not a date the CLI can read. Use `YYYY-MM-DD` (e.g. 2026-01-31), `YYYY-MM-DD "
      "HH:MM:SS`, or an RFC 3339 timestamp (e.g. 2026-01-31T09:00:00+08:00). Times without a zone "
      "are read as UTC.";
  const std::string known = "Known: Note, amount, blob, box, done, link, pick, when";
  struct Case {
    std::vector<std::string> set;
    Chain want;
  };
  // Chains run from the outermost message to the root cause. An unknown code is quoted trimmed,
  // while a bad assignment or date is quoted as typed. Columns in JSON errors count from 1: `1 2`
  // fails at its third character.
  const Case cases[] = {
      {{"Note"}, {"invalid --set 'Note': expected code=value"}},
      {{" =x"}, {"invalid --set ' =x': empty column code"}},
      {{"=x"}, {"invalid --set '=x': empty column code"}},
      {{"note=x"}, {"unknown column 'note' (not in sheet schema). " + known}},
      {{" nope =x"}, {"unknown column 'nope' (not in sheet schema). " + known}},
      {{"when=2026-01-31 09:00"},
       {"--set when=2026-01-31 09:00 (column 'when' is date)",
        "date column: '2026-01-31 09:00" + date_help}},
      {{"when= 2026-02-30 "},
       {"--set when= 2026-02-30  (column 'when' is date)",
        "date column: ' 2026-02-30 " + date_help}},
      {{"blob={\"k\":1"},
       {"--set blob={\"k\":1 (column 'blob' is json)",
        "json column: '{\"k\":1' is not valid JSON (e.g. '{\"k\":1}', '[1,2]')",
        "EOF while parsing an object at line 1 column 6"}},
      {{"blob=1 2"},
       {"--set blob=1 2 (column 'blob' is json)",
        "json column: '1 2' is not valid JSON (e.g. '{\"k\":1}', '[1,2]')",
        "trailing characters at line 1 column 3"}},
      // The first failure ends the call.
      {{"Note=ok", "x", "nope=1"}, {"invalid --set 'x': expected code=value"}},
  };
  for (const auto& c : cases) {
    auto got = parse_set_assignments(c.set, columns_);
    ASSERT_FALSE(got) << c.set.front();
    // Comparing the whole chain also catches an extra or missing cause.
    EXPECT_EQ(got.error().chain(), c.want) << c.set.front();
  }
  // With no columns the list is empty but its `Known: ` lead-in stays.
  EXPECT_EQ(unknown_column_error("x", {}), "unknown column 'x' (not in sheet schema). Known: ");
  // Byte order: upper case before lower case.
  EXPECT_EQ(unknown_column_error("A", {{"b", {}}, {"Z", {}}, {"a", {}}}),
            "unknown column 'A' (not in sheet schema). Known: Z, a, b");
}

}  // namespace
}  // namespace quorvex::cli
