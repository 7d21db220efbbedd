/*
 * Feeds column specs written as `code:kind[:modifier…]` through parsing, list checks, canonical
 * rendering and conversion to JSON, and compares each result with an exact expected value. Text
 * first becomes a ColumnSpec, which the later tests render back to text or turn into request
 * bodies; the last two tests start from sheet JSON instead. Failures are compared as full message
 * text, so rewording an error breaks these tests even when behaviour is unchanged. The tests share
 * just the constant kind list and the two message builders, so they can run in any order.
 */
#include "cli/column_spec.hpp"

#include <gtest/gtest.h>

#include "cli/commands/table_json.hpp"

namespace quorvex::cli {
namespace {

using Chain = std::vector<std::string>;
using K = ColumnSpecKind;

// This text is spliced into the expected errors of three tests, so a new kind, a reordering or a
// changed alias note in the parser's message has to be mirrored here.
const std::string kKinds =
    "text, number, number(N), bool (alias: checkbox), date, datetime, json, auto";

// Expected text for a rejected column code. It is the sole link of its chain: with no valid code
// there is no `column '…'` context to wrap it. The quoted code is the part before the first colon,
// so `phone-no:text` reports `phone-no`.
std::string code_error(const std::string& code, const std::string& reason) {
  return "invalid column code '" + code + "': " + reason +
         ". Codes are ASCII letters/digits/underscore, starting with a letter or underscore (e.g. "
         "`phone`, `signed_up_at`).";
}

// Expected inner link for a kind that begins with `number` but has no well-formed `(N)` after it.
// The segment is quoted whole, as in `number 2)`. `numeric` does not begin with `number`, so it
// gets the unknown-kind message instead.
std::string bad_kind(const std::string& segment) {
  return "bad number kind '" + segment +
         "' — write `number` for 2 decimal places or `number(N)` to choose (N = 0..=10)";
}

TEST(ColumnSpec, ParsesSpecs) {
  struct Case {
    std::string spec;
    // Filled by position: code, kind, required, unique. An absent kind stays nullopt at this stage
    // and is distinct from both text and an explicit `auto`; later steps each decide what absence
    // means.
    ColumnSpec want;
  };
  // The rows fix the tolerated spellings: a bare `number` means 2 places, spaces may surround the
  // parentheses or the digits, and a plus sign or leading zeros are accepted, so `0010` gives 10.
  // Modifiers may come in either order and repeating one changes nothing. Both upper bounds are
  // inclusive: precision 10 and a code of 40 characters.
  const Case cases[] = {
      {"phone", {"phone", std::nullopt, false, false}},
      {" phone : text : required ", {"phone", K::text(), true, false}},
      {"amount:number", {"amount", K::number(2), false, false}},
      {"amount:number(0)", {"amount", K::number(0), false, false}},
      {"amount:number( 4 )", {"amount", K::number(4), false, false}},
      {"amount:number (4)", {"amount", K::number(4), false, false}},
      {"amount:number(+3)", {"amount", K::number(3), false, false}},
      {"amount:number(10)", {"amount", K::number(10), false, false}},
      {"amount:number(0010)", {"amount", K::number(10), false, false}},
      {"ok:bool", {"ok", K::boolean(), false, false}},
      {"ok:checkbox:unique", {"ok", K::boolean(), false, true}},
      {"day:date", {"day", K::date(false), false, false}},
      {"at:datetime:unique:required", {"at", K::date(true), true, true}},
      {"blob:json", {"blob", K::json(), false, false}},
      {"x:auto", {"x", K::automatic(), false, false}},
      {"amount:text:required:required", {"amount", K::text(), true, false}},
      {"_a1_B2", {"_a1_B2", std::nullopt, false, false}},
      {std::string(40, 'a'), {std::string(40, 'a'), std::nullopt, false, false}},
      // Unicode white space (an ideographic space, a no-break space) is trimmed too.
      {"\u3000code\u00a0:\u3000json", {"code", K::json(), false, false}},
  };
  for (const auto& c : cases) {
    auto got = parse_column_spec(c.spec);
    // Must be an ASSERT, because the next line dereferences the result. It also ends the whole
    // test, so rows after the first failing one are not tried.
    ASSERT_TRUE(got) << c.spec << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.spec;
  }
}

// Chains run from the outermost message inwards. Code and modifier errors have one link, kind
// errors have the column context plus a reason, and an unreadable precision adds the integer
// reader's own message as a third.
TEST(ColumnSpec, ErrorChains) {
  // The spec is quoted exactly as typed, with inner spaces kept, and the column name is fixed, so
  // this fits just the rows whose code is `amount`.
  auto ctx = [](const std::string& spec) { return "column 'amount' (spec `" + spec + "`)"; };
  struct Case {
    std::string spec;
    Chain want;
  };
  // Precision is first read as an integer and then checked against the limit. 11 and 4294967295,
  // the largest unsigned 32-bit value, are both read and fail the limit with two links;
  // 99999999999 does not fit and fails in the reader with three. A minus sign counts as an invalid
  // digit. In the last row the code is 1 + 20 + 2 + 18 = 41 bytes, and length is checked before
  // the characters, so the length error is reported.
  const Case cases[] = {
      {"amount:number(11)",
       {ctx("amount:number(11)"),
        "number precision 11 is above the 10-digit limit. Values with a longer fractional tail "
        "than the column's precision are truncated on write, so pick the scale your data needs: "
        "`number(10)` at most."}},
      {"amount:number()",
       {ctx("amount:number()"), "bad number precision '' — N must be a whole number 0..=10",
        "cannot parse integer from empty string"}},
      {"amount:number(  )",
       {ctx("amount:number(  )"), "bad number precision '  ' — N must be a whole number 0..=10",
        "cannot parse integer from empty string"}},
      {"amount:number(-1)",
       {ctx("amount:number(-1)"), "bad number precision '-1' — N must be a whole number 0..=10",
        "invalid digit found in string"}},
      {"amount:number(two)",
       {ctx("amount:number(two)"), "bad number precision 'two' — N must be a whole number 0..=10",
        "invalid digit found in string"}},
      {"amount:number(+)",
       {ctx("amount:number(+)"), "bad number precision '+' — N must be a whole number 0..=10",
        "invalid digit found in string"}},
      {"amount:number(1.5)",
       {ctx("amount:number(1.5)"), "bad number precision '1.5' — N must be a whole number 0..=10",
        "invalid digit found in string"}},
      {"amount:number(99999999999)",
       {ctx("amount:number(99999999999)"),
        "bad number precision '99999999999' — N must be a whole number 0..=10",
        "number too large to fit in target type"}},
      {"amount:number(4294967295)",
       {ctx("amount:number(4294967295)"),
        "number precision 4294967295 is above the 10-digit limit. Values with a longer fractional "
        "tail than the column's precision are truncated on write, so pick the scale your data "
        "needs: `number(10)` at most."}},
      // The reader judges left to right: the overflow comes before the letter.
      {"amount:number(99999999999x)",
       {ctx("amount:number(99999999999x)"),
        "bad number precision '99999999999x' — N must be a whole number 0..=10",
        "number too large to fit in target type"}},
      {"amount:numbers", {ctx("amount:numbers"), bad_kind("numbers")}},
      {"amount:number[2]", {ctx("amount:number[2]"), bad_kind("number[2]")}},
      {"amount:number(", {ctx("amount:number("), bad_kind("number(")}},
      {"amount:number 2)", {ctx("amount:number 2)"), bad_kind("number 2)")}},
      {"amount:numeric",
       {ctx("amount:numeric"), "unknown column kind 'numeric' — supported kinds: " + kKinds}},
      {"amount:Text",
       {ctx("amount:Text"), "unknown column kind 'Text' — supported kinds: " + kKinds}},
      {"amount:required",
       {ctx("amount:required"), "unknown column kind 'required' — supported kinds: " + kKinds}},
      {"amount:", {ctx("amount:"), "empty column kind — supported kinds: " + kKinds}},
      {"amount::required",
       {ctx("amount::required"), "empty column kind — supported kinds: " + kKinds}},
      {"amount: :required",
       {ctx("amount: :required"), "empty column kind — supported kinds: " + kKinds}},
      {"amount:text:",
       {"column 'amount': unknown modifier '' in `amount:text:` — supported modifiers: required, "
        "unique (spec is `code:kind[:modifier…]`)"}},
      {"amount:text:primary",
       {"column 'amount': unknown modifier 'primary' in `amount:text:primary` — supported "
        "modifiers: required, unique (spec is `code:kind[:modifier…]`)"}},
      {":text", {code_error("", "header code must be 1-40 chars, got 0")}},
      {std::string(41, 'a'),
       {code_error(std::string(41, 'a'), "header code must be 1-40 chars, got 41")}},
      {"1abc", {code_error("1abc", "header code must start with letter or underscore")}},
      {"phone-no:text",
       {code_error("phone-no",
                   "header code can only contain ascii letters, digits, and underscores")}},
      // A non-ASCII first byte fails as a first character; a 41-byte code of two-byte letters
      // fails on its length first.
      {"é", {code_error("é", "header code must start with letter or underscore")}},
      {"a" + std::string(20, 'x') + "é" + std::string(18, 'y'),
       {code_error("a" + std::string(20, 'x') + "é" + std::string(18, 'y'),
                   "header code must be 1-40 chars, got 41")}},
  };
  for (const auto& c : cases) {
    auto got = parse_column_spec(c.spec);
    ASSERT_FALSE(got) << c.spec;
    // Comparing the chain rather than the message also checks the inner causes, their number and
    // their order.
    EXPECT_EQ(got.error().chain(), c.want) << c.spec;
  }
}

TEST(ColumnSpec, ListRules) {
  auto codes = [](const std::vector<std::string>& items) {
    std::vector<std::string> out;
    auto specs = parse_columns_list(items);
    // An ASSERT cannot be used in a lambda that returns a value, so this records the failure and
    // the `if` below keeps a failed result from being dereferenced.
    EXPECT_TRUE(specs) << specs.error().message();
    if (specs) {
      for (const auto& s : *specs) out.push_back(s.code);
    }
    return out;
  };
  // Blank items are dropped without an error, codes differing in case are different columns, and
  // the result keeps the input order instead of sorting.
  EXPECT_EQ(codes({"a", " ", "b", ""}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(codes({"a", "A"}), (std::vector<std::string>{"a", "A"}));
  EXPECT_EQ(codes({"z:number", "a"}), (std::vector<std::string>{"z", "a"}));

  const std::string none =
      "--columns must name at least one column (spec: `code:kind[:modifier…]`, kinds: " + kKinds +
      ")";
  // Empty strings, white space and an empty list all count as naming no column and give the same
  // error.
  for (const std::vector<std::string>& items :
       {std::vector<std::string>{"", ""}, std::vector<std::string>{" ", "\t"},
        std::vector<std::string>{}}) {
    auto got = parse_columns_list(items);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().chain(), Chain{none});
  }
  // Duplicates are judged by code alone; the differing kinds do not make these two columns
  // distinct.
  auto twice = parse_columns_list({"a:text", "a:number"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().chain(),
            Chain{"column 'a' is declared twice in --columns — every column code must be unique "
                  "within a table"});
  // A spec error comes back unchanged, and the first failing item wins.
  auto bad = parse_columns_list({"ok", "b:numeric", "b"});
  ASSERT_FALSE(bad);
  // The message is just the outermost link; the unknown-kind reason sits below it in the chain.
  EXPECT_EQ(bad.error().message(), "column 'b' (spec `b:numeric`)");
}

TEST(ColumnSpec, OutputContract) {
  // Takes one comma-separated string, and the blank pieces between and after commas are skipped.
  // The contract is coarser than the spec: `datetime` becomes `date`, and the precision of
  // `number(4)` is not carried over.
  auto got = parse_output_columns("a:datetime:required, ,b:number(4),");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(
      got->dump(),
      R"([{"code":"a","kind":"date","required":true},{"code":"b","kind":"number","required":false}])");
  got = parse_output_columns("t:text,c:checkbox,j:json");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[1]["kind"], "bool");
  EXPECT_EQ((*got)[2]["kind"], "json");

  struct Case {
    std::string text;
    std::string want;
  };
  // A missing kind, which the parser accepts, is an error here. One bad column fails the whole
  // call, as in `b:text,a`, where the valid first column is not returned.
  const Case cases[] = {
      {"a",
       "column 'a': missing kind (code:kind[:required]) — a derivation's output contract is "
       "type-checked on submit, so every column must name its type (kinds: " +
           kKinds + ")"},
      {"a:auto",
       "column 'a': `auto` is not an output-contract kind — the acceptance check has nothing to "
       "verify against an undecided type. Name the type the extraction produces."},
      {"a:bool:unique",
       "column 'a': `unique` is a table constraint, not part of an output contract. Declare it on "
       "the target column instead: quorvex table add-column <sheet> --columns \"a:bool:unique\""},
      {"a:datetime:unique",
       "column 'a': `unique` is a table constraint, not part of an output contract. Declare it on "
       "the target column instead: quorvex table add-column <sheet> --columns \"a:date:unique\""},
      // The auto check comes before the unique check.
      {"a:auto:unique",
       "column 'a': `auto` is not an output-contract kind — the acceptance check has nothing to "
       "verify against an undecided type. Name the type the extraction produces."},
      // The whole list parses before any conversion.
      {"a:auto,a:text",
       "column 'a' is declared twice in --columns — every column code must be unique within a "
       "table"},
      {"b:text,a",
       "column 'a': missing kind (code:kind[:required]) — a derivation's output "
       "contract is type-checked on submit, so every column must name its type "
       "(kinds: " +
           kKinds + ")"},
      {" , ", "--columns must name at least one column (spec: `code:kind[:modifier…]`, kinds: " +
                  kKinds + ")"},
  };
  for (const auto& c : cases) {
    auto r = parse_output_columns(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().chain(), Chain{c.want}) << c.text;
  }
}

TEST(ColumnSpec, RendersCanonically) {
  // Canonical text always spells out the kind and the number precision, replaces the `checkbox`
  // alias with `bool`, and puts `required` before `unique`.
  const std::pair<std::string, std::string> cases[] = {
      {"a", "a:text"},
      {"b:number(3):unique", "b:number(3):unique"},
      {"b:number", "b:number(2)"},
      {"c:datetime:required", "c:datetime:required"},
      {"c:date:unique:required", "c:date:required:unique"},
      {"d:checkbox", "d:bool"},
      {"e:json", "e:json"},
      {"f:auto", "f:auto"},
  };
  for (const auto& [spec, want] : cases) {
    auto parsed = parse_column_spec(spec);
    ASSERT_TRUE(parsed) << spec;
    EXPECT_EQ(render_column_spec(*parsed), want);
    // The canonical form parses back to the same spec, apart from an absent kind.
    auto again = parse_column_spec(want);
    ASSERT_TRUE(again);
    // Compares rendered text, not specs: `a` parses with no kind while its canonical `a:text`
    // parses with kind text, so the two specs would differ.
    EXPECT_EQ(render_column_spec(*again), want);
  }
}

TEST(ColumnSpec, RequestBodies) {
  using commands::create_sheet_body;
  using commands::new_header_body;
  auto specs = parse_columns_list({"id", "amount:number"});
  ASSERT_TRUE(specs);
  // `id` was given without a kind and is sent as single-line text. Without a description, and with
  // the last argument false, the keys `description` and `mutationPolicy` are left out altogether.
  // The comparison is on dumped text, so key order matters too.
  EXPECT_EQ(create_sheet_body("Leads", std::nullopt, *specs, false).dump(),
            R"({"headers":[{"code":"id","displayName":"id","meta":{"text":{"multiline":false}},)"
            R"("required":false,"unique":false},{"code":"amount","displayName":"amount",)"
            R"("meta":{"number":{"precision":2}},"required":false,"unique":false}],)"
            R"("name":"Leads","primaryKeyCode":"id"})");
  // A description of white space alone is treated as absent; otherwise it is trimmed before
  // sending, as the next case shows.
  EXPECT_EQ(create_sheet_body("n", std::string(" \t "), *specs, false).count("description"), 0u);
  Json body = create_sheet_body("n", std::string(" crawl the list "), *specs, true);
  EXPECT_EQ(body["description"], "crawl the list");
  EXPECT_EQ(body["mutationPolicy"], "append_only");

  // `auto` sends no `meta` key, unlike an absent kind, which sends text. The `bool` meta is a bare
  // string where the other kinds use an object.
  const std::pair<std::string, std::string> headers[] = {
      {"x:auto:required", R"({"code":"x","displayName":"x","required":true,"unique":false})"},
      {"x:checkbox",
       R"({"code":"x","displayName":"x","meta":"bool","required":false,"unique":false})"},
      {"x:date",
       R"({"code":"x","displayName":"x","meta":{"date":{"with_time":false}},"required":false,"unique":false})"},
      {"x:datetime:unique",
       R"({"code":"x","displayName":"x","meta":{"date":{"with_time":true}},"required":false,"unique":true})"},
      {"x:json",
       R"({"code":"x","displayName":"x","meta":{"json":{}},"required":false,"unique":false})"},
      {"x:number(0)",
       R"({"code":"x","displayName":"x","meta":{"number":{"precision":0}},"required":false,"unique":false})"},
  };
  for (const auto& [spec, want] : headers) {
    auto parsed = parse_column_spec(spec);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(new_header_body(*parsed).dump(), want) << spec;
  }
}

TEST(ColumnSpec, SummariesLinesAndExamples) {
  using namespace commands;
  // The later headers are deliberately irregular: `unique` as a string, a missing id, and an entry
  // with a numeric id and neither code nor meta.
  Json sheet = Json::parse(R"({"headers":[
    {"id":"h1","code":"id","meta":{"text":{}}},
    {"id":"h2","code":"amount","meta":{"number":{"precision":2}},"required":true},
    {"id":"h3","code":"paid","meta":"bool","unique":"true"},
    {"id":"h4","code":"day","meta":{"date":{"with_time":true}}},
    {"code":"blob","meta":{"json":{}}},
    {"id":7}
  ]})");
  std::vector<Json> summaries = header_summaries(sheet);
  // Irregular headers are kept with placeholders, so the summaries match the input one for one.
  ASSERT_EQ(summaries.size(), 6u);
  EXPECT_EQ(summaries[1].dump(),
            R"({"code":"amount","id":"h2","kind":"number","required":true,"unique":false})");
  // Just a JSON boolean counts; the string "true" reads as false.
  EXPECT_EQ(summaries[2]["unique"], false);
  EXPECT_EQ(summaries[4]["id"], "?");
  EXPECT_EQ(summaries[5].dump(),
            R"({"code":"?","id":"?","kind":"text","required":false,"unique":false})");
  // Four of the six columns get an example, and the closing ellipsis stands for the rest. The
  // ellipsis after `id=` is different: it is the placeholder value for text.
  EXPECT_EQ(set_examples(summaries),
            "--set id=… --set amount=0 --set paid=true --set day=2026-01-31 …");
  EXPECT_EQ(set_examples({summaries[4]}), "--set blob='{}'");
  EXPECT_EQ(set_examples({}), "");
  EXPECT_EQ(columns_line({summaries[0], summaries[1]}), "2 column(s): id text · amount number");
  EXPECT_EQ(columns_line({}), "0 column(s): ");
  // Here a missing kind prints as `?`, whereas header_summaries fills in `text` when a header has
  // no meta.
  EXPECT_EQ(columns_line({Json::parse(R"({"code":1})")}), "1 column(s): ? ?");
  EXPECT_TRUE(header_summaries(Json::parse("[]")).empty());
  EXPECT_TRUE(header_summaries(Json::parse(R"({"headers":{}})")).empty());
  // A code a server made up is quoted in a copy-paste hint.
  EXPECT_EQ(set_examples({Json::parse(R"({"code":"a b;rm","kind":"number"})")}),
            "--set 'a b;rm'=0");
}

TEST(ColumnSpec, ResolvesHeaderIds) {
  using commands::resolve_header_ids;
  // `email` appears twice, `x` has no id, and the last element is not an object, which must not
  // stop the lookup.
  Json sheet = Json::parse(
      R"({"headers":[{"id":"h1","code":"email"},{"id":"h2","code":"domain"},{"id":"h3","code":"email"},{"code":"x"},5]})");
  auto ids = resolve_header_ids(sheet, {"email", "domain", "email"});
  ASSERT_TRUE(ids);
  // When a code repeats in the sheet the later header wins, so `email` gives h3. Ids follow the
  // order of the request, repeats included.
  EXPECT_EQ(*ids, (std::vector<std::string>{"h3", "h2", "h3"}));
  // `x` is in the sheet but has no id, so it counts as unknown. The lookup stops there and `nope`
  // is not mentioned.
  auto missing = resolve_header_ids(sheet, {"domain", "x", "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "column code 'x' is not in the source sheet's schema");
  for (const char* text : {"null", R"({"headers":null})", R"({"headers":{}})"}) {
    auto none = resolve_header_ids(Json::parse(text), {"email"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "source sheet response carries no headers");
  }
  // An empty array still counts as carrying headers, so the error names the code, unlike the null
  // and object forms above.
  auto empty = resolve_header_ids(Json::parse(R"({"headers":[]})"), {"email"});
  EXPECT_EQ(empty.error().message(), "column code 'email' is not in the source sheet's schema");
}

}  // namespace
}  // namespace quorvex::cli
