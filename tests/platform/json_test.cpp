#include "platform/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_view.hpp"
#include "platform/utf8.hpp"
#include "support/answer_shapes.hpp"

namespace quorvex::platform {
namespace {

TEST(JsonReaderTest, ReportsWhereAndWhyReadingStopped) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"1 2", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nux", "expected ident at line 1 column 3"},
      {"True", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uZZZZ\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text);
    ASSERT_FALSE(v) << c.text << " read as " << v->dump();
    EXPECT_EQ(v.error().message(), c.message) << c.text;
    // Checked without building, the same text fails the same way, numbers out of range included.
    auto plain = check_json(c.text);
    ASSERT_FALSE(plain) << c.text;
    EXPECT_EQ(plain.error().message(), c.message) << c.text;
    // Checking in place stops at the same place for the same reason; kept as text, no number is
    // out of range.
    if (v.error().code() == JsonError::Code::kNumberOutOfRange) {
      EXPECT_TRUE(check_json_exact(c.text)) << c.text;
      continue;
    }
    auto checked = check_json_exact(c.text);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error().message(), c.message) << c.text;
    ASSERT_FALSE(view_json_exact(c.text)) << c.text;
    EXPECT_EQ(view_json_exact(c.text).error().message(), c.message) << c.text;
  }
  EXPECT_EQ(read_json("1 2").error().code(), JsonError::Code::kTrailingCharacters);
  EXPECT_EQ(read_json("1 2").error().reason(), "trailing characters");
}

TEST(JsonReaderTest, NamesAskedToBeUniqueMayNotRepeatInOneObject) {
  constexpr std::string_view kUnique[] = {"id"};
  auto twice = read_json(R"({"id":1,"x":[{"id":2}],"id":3})", kJsonMaxNesting, kUnique);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code(), JsonError::Code::kDuplicateField);
  EXPECT_EQ(twice.error().name(), "id");
  EXPECT_EQ(twice.error().message(), "duplicate field `id` at line 1 column 28");
  // Other names keep their last value; the same name in different objects is fine.
  auto ok = read_json(R"({"id":1,"x":[{"id":2}],"x":3})", kJsonMaxNesting, kUnique);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["x"], 3);
  EXPECT_TRUE(read_json(R"({"id":1,"id":1})"));
}

std::string nested(std::size_t depth, char open, std::string_view inner, char close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) {
    s += open;
    if (open == '{') s += "\"a\":";
  }
  s += inner;
  s.append(depth, close);
  return s;
}

TEST(JsonReaderTest, AcceptsNestingTo127LevelsAndRefusesThe128th) {
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    EXPECT_TRUE(read_json(nested(127, open, "1", close))) << open;
    auto deep = read_json(nested(128, open, "1", close));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().code(), JsonError::Code::kRecursionLimitExceeded);
  }
  EXPECT_EQ(read_json(nested(128, '[', "", ']')).error().message(),
            "recursion limit exceeded at line 1 column 128");
  // Siblings do not add up: only open levels count.
  std::string wide = "[";
  for (int i = 0; i < 300; ++i) wide += (i ? "," : "") + nested(100, '[', "", ']');
  wide += "]";
  EXPECT_TRUE(read_json(wide));
  EXPECT_FALSE(read_json("[[1]]", 1));
  EXPECT_TRUE(read_json("[1]", 1));
  // Deep garbage ends at the limit instead of exhausting the stack.
  EXPECT_FALSE(read_json(std::string(100'000, '[')));
}

TEST(JsonReaderTest, KeepsIntegersAndFloatsApart) {
  using T = Json::value_t;
  struct Case {
    std::string_view text;
    T type;
  };
  const Case cases[] = {
      {"1", T::number_unsigned},
      {"0", T::number_unsigned},
      {"-1", T::number_integer},
      {"1.0", T::number_float},
      {"1e2", T::number_float},
      {"-0", T::number_float},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::number_float},
      {"5e-324", T::number_float},
      {"1e-400", T::number_float},
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  EXPECT_EQ(read_json("18446744073709551615")->get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(read_json("-9223372036854775808")->get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(std::signbit(read_json("-0")->get<double>()));
  EXPECT_EQ(read_json("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(read_json("0.1")->get<double>(), 0.1);
}

TEST(JsonReaderTest, ReadsStringsEscapesAndDocuments) {
  auto v =
      read_json(" \t\r\n{\"b\" : [1, 2.5, \"x\"], \"a\":{\"c\":null,\"d\":true}, \"e\":false}\n");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(write_json_compact(*v), R"({"a":{"c":null,"d":true},"b":[1,2.5,"x"],"e":false})");

  auto s = read_json(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(read_json("\"h\xc3\xa9\"")->get<std::string>(), "h\xc3\xa9");
  EXPECT_EQ(read_json("\"\\u0000\"")->get<std::string>(), std::string(1, '\0'));
  // A name given twice keeps its last value.
  EXPECT_EQ(write_json_compact(*read_json(R"({"a":1,"a":2})")), R"({"a":2})");
  EXPECT_EQ(write_json_compact(*read_json("[1,2]\n")), "[1,2]");
  EXPECT_TRUE(read_json("[]"));
  EXPECT_TRUE(read_json("{}"));
}

TEST(JsonWriterTest, CompactOrdersNamesByBytesAndEscapesOnlyWhatIsRequired) {
  Json obj = Json::object();
  obj["b"] = 1;
  obj["a"] = Json::array({true, nullptr, "x"});
  obj["\xc3\xa9"] = 0;  // non-ASCII sorts after ASCII by bytes
  obj["B"] = -2;
  EXPECT_EQ(write_json_compact(obj), "{\"B\":-2,\"a\":[true,null,\"x\"],\"b\":1,\"\xc3\xa9\":0}");

  const std::string raw = std::string("\"\\\b\t\n\f\r\x01\x1f\x7f/\xc3\xa9") + '\0';
  EXPECT_EQ(write_json_compact(Json(raw)),
            "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f/\xc3\xa9\\u0000\"");
  // Bytes that are not UTF-8 cannot be written as they are.
  EXPECT_EQ(write_json_compact(Json(std::string("a\xff"
                                                "b"))),
            "\"a\xef\xbf\xbd"
            "b\"");
  EXPECT_EQ(write_json_compact(Json(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(write_json_compact(Json(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(write_json_compact(Json::object()), "{}");
  EXPECT_EQ(write_json_compact(Json::array()), "[]");
}

TEST(JsonWriterTest, DelAndC1ControlsAreEscapedAndReadBackEqual) {
  // Printed JSON reaches terminals: U+009B is a one-character CSI, U+009D starts an OSC.
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"\x7f", R"("\u007f")"},
      {"\xc2\x80", R"("\u0080")"},
      {"a\xc2\x9b"
       "2J",
       R"("a\u009b2J")"},
      {"\xc2\x9d"
       "0;t\xc2\x9c",
       R"("\u009d0;t\u009c")"},
      {"\xc2\x9f", R"("\u009f")"},
      // Around the range: ordinary characters, kept as they are.
      {"~\xc2\xa0\xc3\x80\xe2\x80\xae", "\"~\xc2\xa0\xc3\x80\xe2\x80\xae\""},
      // A lone C1 byte is no character: replaced, as any ill-formed byte.
      {"\x9b", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_json_compact(Json(c.raw)), c.written) << c.raw;
    Json obj = Json::object();
    obj[c.raw] = c.raw;
    EXPECT_EQ(write_json_pretty(obj), "{\n  " + c.written + ": " + c.written + "\n}") << c.raw;
    auto back = read_json(c.written);
    ASSERT_TRUE(back) << c.written;
    if (c.raw != "\x9b") {
      EXPECT_EQ(back->get<std::string>(), c.raw);
    }
  }
  OrderedJson ordered = OrderedJson::object();
  ordered["k"] = "\xc2\x9b";
  EXPECT_EQ(write_json_compact(ordered), R"({"k":"\u009b"})");
}

TEST(JsonWriterTest, FloatsUseTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-12.75, "-12.75"},
      {1e100, "1e100"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json_compact(Json(c.value)), c.text) << c.value;
    if (std::isfinite(c.value)) {
      auto back = read_json(c.text);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->get<double>(), c.value) << c.text;
    }
  }
}

TEST(JsonWriterTest, PrettyPutsEachMemberOnItsOwnLine) {
  auto v = read_json(R"({"b":[1,{}],"a":{},"c":{"d":"e"}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_json_pretty(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": \"e\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_json_pretty(Json(3)), "3");

  // A record with a declared member order keeps it.
  OrderedJson settings = OrderedJson::object();
  settings["url"] = "http://x";
  settings["token"] = "t\n";
  settings["expiresAt"] = nullptr;
  EXPECT_EQ(write_json_pretty(settings),
            "{\n  \"url\": \"http://x\",\n  \"token\": \"t\\n\",\n  \"expiresAt\": null\n}");
  EXPECT_EQ(write_json_compact(settings), R"({"url":"http://x","token":"t\n","expiresAt":null})");
  EXPECT_EQ(write_json_pretty(Json::array()), "[]");
}

TEST(JsonEqualTest, IntegersNeverEqualFloats) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1.0", false},
      {"1", "1", true},
      {"-1", "-1", true},
      {"-1", "18446744073709551615", false},
      {"1.0", "1.00", true},
      {"0.0", "-0.0", true},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":1})", R"({"a":1.0})", false},
      {"[1,2]", "[2,1]", false},
      {"[1,[2]]", "[1,[2.0]]", false},
      {"null", "false", false},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"A\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(*read_json(c.a), *read_json(c.b)), c.equal) << c.a << " vs " << c.b;
  }
  // Built values: a signed and an unsigned integer of one value are equal.
  EXPECT_TRUE(json_equal(Json(int64_t{5}), Json(uint64_t{5})));
  EXPECT_FALSE(json_equal(Json(int64_t{5}), Json(5.0)));
}

// Numbers exchanged with a server or a user's file keep their text through reading and writing.
TEST(JsonExactNumbersTest, EveryNumberIsWrittenBackAsItWasRead) {
  // How a number is held: as a value where the writers give back its text, else as the text.
  using T = Json::value_t;
  struct Case {
    std::string_view text;
    T held;
  };
  const Case cases[] = {
      {"12.50", T::binary},
      {"-0.000100", T::binary},
      {"0.00", T::binary},
      {"-0", T::binary},
      {"1e400", T::binary},
      {"-1e400", T::binary},
      {"1e-400", T::binary},
      {"1E-7", T::binary},
      {"1e+2", T::binary},
      {"9007199254740993", T::number_unsigned},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::binary},
      {"12345678901234567890123.45", T::binary},
      {"0.30000000000000001", T::binary},
      {"-9223372036854775808", T::number_integer},
      {"-9223372036854775809", T::binary},
      {"0", T::number_unsigned},
      {"-7", T::number_integer},
      {"0.25", T::number_float},
      {"1.0", T::number_float},
      {"-0.0", T::number_float},
      {"1e100", T::number_float},
      {"1.5e-7", T::number_float},
  };
  for (const auto& c : cases) {
    auto v = read_json_exact(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->type(), c.held) << c.text;
    EXPECT_EQ(is_json_number_text(*v), c.held == T::binary) << c.text;
    EXPECT_TRUE(is_json_number(*v)) << c.text;
    EXPECT_EQ(write_json_compact(*v), c.text);
    EXPECT_EQ(write_json_pretty(*v), c.text);
    const std::string doc = fmt::format(R"({{"b":[{0},{{"n":{0}}}],"a":{0}}})", c.text);
    auto nested = read_json_exact(doc);
    ASSERT_TRUE(nested) << doc;
    EXPECT_EQ(write_json_compact(*nested),
              fmt::format(R"({{"a":{0},"b":[{0},{{"n":{0}}}]}})", c.text));
    EXPECT_EQ(write_json_pretty(*nested),
              fmt::format("{{\n  \"a\": {0},\n  \"b\": [\n    {0},\n    {{\n      \"n\": "
                          "{0}\n    }}\n  ]\n}}",
                          c.text));
    EXPECT_TRUE(json_equal(*nested, *read_json_exact(write_json_compact(*nested))));
    // `json_number` builds the same value from a bare text.
    auto built = json_number(c.text);
    ASSERT_TRUE(built) << c.text;
    EXPECT_EQ(*built, *v) << c.text;
  }
  // Reading numbers as values still refuses what a double cannot hold.
  EXPECT_EQ(read_json("1e400").error().message(), "number out of range at line 1 column 5");
  // Number texts are equal when their texts are.
  EXPECT_TRUE(json_equal(*read_json_exact("[1.50]"), *read_json_exact("[1.50]")));
  EXPECT_FALSE(json_equal(*read_json_exact("1.50"), *read_json_exact("1.5")));
}

TEST(JsonExactNumbersTest, GrammarIsAsStrictAsWhenReadingValues) {
  for (std::string_view text : {"01", "-01", "1.", "1.e5", ".5", "-", "-a", "+1", "1e", "1e+",
                                "1E-", "0x1", "[1.]", "{\"a\":-}", "Infinity", "NaN", "1 2"}) {
    auto exact = read_json_exact(text);
    auto value = read_json(text);
    ASSERT_FALSE(exact) << text;
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(exact.error().message(), value.error().message()) << text;
  }
  for (std::string_view text : {"", " 1", "1 ", "01", "1.", "\"1\"", "[1]", "true", "1,2", "-"}) {
    EXPECT_FALSE(json_number(text)) << text;
  }
  EXPECT_FALSE(is_json_number(Json("1")));
  EXPECT_FALSE(is_json_number(Json::binary({'1'})));
  EXPECT_FALSE(is_json_number(Json::binary({'1'}, 7)));
  EXPECT_TRUE(is_json_number(Json(1.5)));
}

TEST(JsonExactNumbersTest, IntegersAreReadOnDemandAndRefusedWhenTheyDoNotFit) {
  constexpr auto kNo = std::nullopt;
  struct Case {
    std::string_view text;
    std::optional<uint64_t> u;
    std::optional<int64_t> i;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"42", 42, 42},
      {"-7", kNo, -7},
      {"9223372036854775807", 9223372036854775807u, INT64_MAX},
      {"9223372036854775808", 9223372036854775808u, kNo},
      {"18446744073709551615", UINT64_MAX, kNo},
      {"18446744073709551616", kNo, kNo},
      {"-9223372036854775808", kNo, INT64_MIN},
      {"-9223372036854775809", kNo, kNo},
      {"1.0", kNo, kNo},
      {"12.50", kNo, kNo},
      {"1e2", kNo, kNo},
      {"1E400", kNo, kNo},
      {"\"5\"", kNo, kNo},
      {"null", kNo, kNo},
      {"[5]", kNo, kNo},
  };
  for (const auto& c : cases) {
    auto v = read_json_exact(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json_uint64(*v), c.u) << c.text;
    EXPECT_EQ(json_int64(*v), c.i) << c.text;
  }
  // Values built by the program read the same way; a double is never an integer.
  EXPECT_EQ(json_uint64(Json(int64_t{-1})), kNo);
  EXPECT_EQ(json_int64(Json(UINT64_MAX)), kNo);
  EXPECT_EQ(json_uint64(Json(uint64_t{5})), 5u);
  EXPECT_EQ(json_uint64(Json(5.0)), kNo);
  EXPECT_EQ(json_int64(Json(5.0)), kNo);
}

TEST(JsonRoundTripTest, WrittenTextReadsBackEqual) {
  const std::string_view texts[] = {
      R"({"z":[1,-2,3.5,"\u0007",{"y":null}],"a":"é\n","m":1e300,"n":-0.0})",
      R"([[],{},"",0,-0,18446744073709551615,-9223372036854775808])",
  };
  for (auto text : texts) {
    auto v = read_json(text);
    ASSERT_TRUE(v) << text;
    const std::string compact = write_json_compact(*v);
    auto back = read_json(compact);
    ASSERT_TRUE(back) << compact;
    EXPECT_TRUE(json_equal(*v, *back)) << compact;
    EXPECT_EQ(write_json_compact(*back), compact);
    auto pretty = read_json(write_json_pretty(*v));
    ASSERT_TRUE(pretty);
    EXPECT_TRUE(json_equal(*v, *pretty));
  }
}

// The documents below hold every kind of value, nesting, white space, escapes in names and
// strings, repeated names and number texts of every shape.
const std::vector<std::string> kViewDocuments = {
    "null",
    " true ",
    "\n-0\t",
    "\"a\\\"b\\u00e9\\n\"",
    "[]",
    "{}",
    "[ ]",
    "{ }",
    "[1, -0, 12.50, 1E-7, 1e400, 18446744073709551616, -9223372036854775809, 0.25, 1.0]",
    R"({"b":1,"a":[],"c":{"z":{},"y":[[],[{}]]}})",
    R"({"k":1,"k":2,"j":{"x":1},"k":3})",
    R"({"a\u0062":1,"ab":2,"a\"":3,"\u00e9":4,"e":5})",
    R"({"generation":12,"items":[{"entryId":"ent_1","values":{"h2":{"number":"-0.00"},)"
    R"("h1":{"text":"x\u0000y"}}},{"values":{}},7,null],"resultHash":"abc"})",
    " [ { \"a\" : [ 1 , { \"b\" : \"}]\\\\\" } ] } , \"x\" ] ",
    // DEL and C1 controls raw and escaped, every short escape, a surrogate pair, "\/".
    "\"\x7f \xc2\x80 \xc2\x9f \xc2\xa0 \xc3\xa9 \\u007f\\u0080\\u009F\\u00a0\\u0000\\u001f "
    "\\b\\f\\n\\r\\t\\\"\\\\\\/ \\ud83d\\ude00 \xf0\x9f\x98\x80\"",
    // Names out of order, escaped or not, one with NUL, repeated ones; nested in an array.
    R"([{"b\u0000":1,"b":2,"\u0080":3,"\u00e9":4,"~":5,"b":6,"\u00C3":7,"a\/":8,"a/":9}])",
    R"({"y":{"d":[{"z":1,"a":{"q":"\u009b[31m","p":-0}}],"c":"\u001b"},"x":"\u2028"})",
};

TEST(JsonViewTest, WalksTheSameValueAsReadingIt) {
  for (const std::string& text : kViewDocuments) {
    SCOPED_TRACE(text);
    auto value = read_json_exact(text);
    auto view = view_json_exact(text);
    ASSERT_TRUE(value) << value.error().message();
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_TRUE(json_equal(view->value(), *value));
    EXPECT_EQ(view->empty(), value->is_structured() && value->empty());
    if (value->is_array()) {
      std::size_t i = 0;
      for_each_element(*view, [&](const JsonView& e) {
        ASSERT_LT(i, value->size());
        EXPECT_TRUE(json_equal(e.value(), (*value)[i])) << e.text();
        ++i;
      });
      EXPECT_EQ(i, value->size());
    }
    if (value->is_object()) {
      const auto members = view->members();
      ASSERT_EQ(members.size(), value->size());
      auto it = value->begin();
      for (const JsonMember& m : members) {
        EXPECT_EQ(m.name, it.key());
        EXPECT_TRUE(json_equal(m.value.value(), it.value())) << m.value.text();
        auto found = view->find(m.name);
        ASSERT_TRUE(found) << m.name;
        EXPECT_EQ(found->text(), m.value.text());
        ++it;
      }
    }
    std::string pieces;
    write_json_pretty(*view, [&](std::string_view piece) { pieces.append(piece); });
    EXPECT_EQ(pieces, write_json_pretty(*value));
  }
}

// The streaming writers against the writers of a built value, on the documents above and on each
// value inside them: the same bytes, the same member order, the same decoded texts.
TEST(JsonViewTest, StreamingWritersGiveTheBytesOfTheBuiltValue) {
  auto joined = [](auto write, const JsonView& v) {
    std::string out;
    write(v, [&](std::string_view piece) { out.append(piece); });
    return out;
  };
  auto compact = [](const JsonView& v, const JsonSink& s) { write_json_compact(v, s); };
  auto pretty = [](const JsonView& v, const JsonSink& s) { write_json_pretty(v, s); };
  auto string_text = [](const JsonView& v, const JsonSink& s) { write_json_string_text(v, s); };
  std::function<void(const JsonView&)> check = [&](const JsonView& view) {
    SCOPED_TRACE(view.text());
    const Json value = view.value();
    EXPECT_EQ(joined(compact, view), write_json_compact(value));
    EXPECT_EQ(joined(pretty, view), write_json_pretty(value));
    EXPECT_EQ(joined(string_text, view), value.is_string() ? value.get<std::string>() : "");
    auto first = view.first_member();
    EXPECT_EQ(first.has_value(), value.is_object() && !value.empty());
    if (first) {
      EXPECT_EQ(joined(string_text, first->name), value.begin().key());
      EXPECT_EQ(write_json_compact(first->value.value()),
                write_json_compact(value.begin().value()));
    }
    auto it = value.is_object() ? value.begin() : value.end();
    for_each_member(view, [&](const JsonView& name, const JsonView& v) {
      ASSERT_NE(it, value.end());
      EXPECT_EQ(joined(string_text, name), it.key());
      EXPECT_EQ(name.string_value(it.key().size()), it.key());
      if (!it.key().empty()) {
        EXPECT_FALSE(name.string_value(it.key().size() - 1));
      }
      EXPECT_EQ(write_json_compact(v.value()), write_json_compact(it.value()));
      ++it;
      check(v);
    });
    EXPECT_EQ(it, value.end());
    for_each_element(view, check);
  };
  for (const std::string& text : kViewDocuments) {
    auto view = view_json_exact(text);
    ASSERT_TRUE(view) << text;
    check(*view);
  }
}

// A long string and a long object whose members must be put in order come in pieces of bounded
// size, each ending at a character boundary (so that each can be made terminal-safe alone).
TEST(JsonViewTest, StreamedPiecesEndBetweenCharacters) {
  std::string string = "\"";
  std::string object = "{";
  for (int i = 0; i < 40000; ++i) {
    string += i % 3 == 0 ? "\xc3\xa9\\u00e9\xf0\x9f\x98\x80" : "ab\\n\xc2\x85\x7f";
    object += (i == 0 ? "\"" : ",\"") + std::to_string(i * 7919 % 40000) + "\":\"\xe2\x82\xac\"";
  }
  string += "\"";
  object += "}";
  for (const std::string& text : {string, object}) {
    auto view = view_json_exact(text);
    ASSERT_TRUE(view);
    const Json value = view->value();
    for (bool is_pretty : {false, true}) {
      std::string out;
      std::size_t pieces = 0;
      auto sink = [&](std::string_view piece) {
        ++pieces;
        EXPECT_LE(piece.size(), std::size_t{64} << 10);
        EXPECT_TRUE(is_valid_utf8(piece));
        out.append(piece);
      };
      if (is_pretty) {
        write_json_pretty(*view, sink);
        EXPECT_EQ(out, write_json_pretty(value));
      } else {
        write_json_compact(*view, sink);
        EXPECT_EQ(out, write_json_compact(value));
      }
      EXPECT_GT(pieces, 1u);
    }
  }
  std::string text;
  write_json_string_text(*view_json_exact(string), [&](std::string_view piece) {
    EXPECT_TRUE(is_valid_utf8(piece));
    text.append(piece);
  });
  EXPECT_EQ(text, read_json_exact(string)->get<std::string>());
}

// The shapes large answers take, written from their text and from the value the reader builds:
// the same bytes, compact and pretty, with every member's name and every cell's text alike.
TEST(JsonViewTest, AnswerShapesWriteAsTheTreeWritersDo) {
  for (const auto& [shape, text] : testing::answer_shapes(300)) {
    SCOPED_TRACE(shape);
    auto view = view_json_exact(text);
    auto value = read_json_exact(text);
    ASSERT_TRUE(view);
    ASSERT_TRUE(value);
    std::string compact;
    std::string pretty;
    write_json_compact(*view, [&](std::string_view piece) { compact.append(piece); });
    write_json_pretty(*view, [&](std::string_view piece) { pretty.append(piece); });
    EXPECT_EQ(compact, write_json_compact(*value));
    EXPECT_EQ(pretty, write_json_pretty(*value));
  }
}

// One escape table for every writer: each character the writers escape, raw in a value's string
// and escaped in a text's, comes out as the same bytes from both, and a byte that is no UTF-8 in a
// built value becomes one replacement character.
TEST(JsonWriterTest, BuiltValuesAndTextsEscapeAlike) {
  for (char32_t cp = 0; cp < 0x800; ++cp) {
    std::string raw;
    append_utf8(raw, cp);
    const std::string written = write_json_compact(Json(raw));
    const std::string escaped = fmt::format("\"\\u{:04x}\"", static_cast<unsigned>(cp));
    auto view = view_json_exact(escaped);
    ASSERT_TRUE(view);
    std::string streamed;
    write_json_compact(*view, [&](std::string_view piece) { streamed.append(piece); });
    EXPECT_EQ(streamed, written) << static_cast<unsigned>(cp);
    if (cp >= 0x20 && cp != '"' && cp != '\\' && (cp < 0x7F || cp > 0x9F)) {
      EXPECT_EQ(written, "\"" + raw + "\"");
    }
  }
  EXPECT_EQ(write_json_compact(Json(std::string("a\xE2\x82"
                                                "b\xFF"))),
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

TEST(JsonViewTest, KindsLookUpsAndTexts) {
  auto view = view_json_exact(R"( {"n":null,"b":false,"s":"t","x":-0,"a":[1, 2 ],"o":{},"n":7} )");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->text().front(), '{');
  EXPECT_EQ(view->text().back(), '}');
  using K = JsonView::Kind;
  EXPECT_EQ(view->find("b")->kind(), K::kBoolean);
  EXPECT_EQ(view->find("s")->kind(), K::kString);
  EXPECT_EQ(view->find("x")->kind(), K::kNumber);
  EXPECT_EQ(view->find("x")->text(), "-0");
  EXPECT_EQ(view->find("a")->text(), "[1, 2 ]");
  EXPECT_EQ(view->find("o")->kind(), K::kObject);
  // A repeated name: its last value.
  EXPECT_EQ(view->find("n")->text(), "7");
  EXPECT_FALSE(view->find("missing"));
  EXPECT_FALSE(view->find("s")->find("s"));
  EXPECT_FALSE(view->first_element());
  EXPECT_TRUE(view->find("s")->members().empty());
  auto first = view->find("a")->first_element();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text(), "1");
  auto second = view->find("a")->next_element(*first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text(), "2");
  EXPECT_FALSE(view->find("a")->next_element(*second));
}

TEST(JsonViewTest, PrettyTextOfALargeArrayComesInPieces) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += i == 0 ? "-0" : ",-0";
  text += "]";
  auto view = view_json_exact(text);
  ASSERT_TRUE(view);
  std::size_t pieces = 0;
  std::string joined;
  write_json_pretty(*view, [&](std::string_view piece) {
    ++pieces;
    EXPECT_LE(piece.size(), std::size_t{80} << 10);
    joined.append(piece);
  });
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, write_json_pretty(*read_json_exact(text)));
}

TEST(JsonReleaseTest, TakesAValueApartAndLeavesNull) {
  auto value = read_json_exact(R"({"a":[1,[2,{"b":[-0]}]],"c":{"d":"e"},"f":[]})");
  ASSERT_TRUE(value);
  release_json(*value);
  EXPECT_TRUE(value->is_null());
  Json scalar = "text";
  release_json(scalar);
  EXPECT_TRUE(scalar.is_null());
}

}  // namespace
}  // namespace quorvex::platform
