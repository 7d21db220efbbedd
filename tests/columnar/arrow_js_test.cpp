// Streams written by the apache-arrow npm package (committed fixtures) read by our reader, and,
// when node is present, our streams read by the package and the fixtures regenerated and compared.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "arrow_js_support.hpp"
#include "columnar/arrow/stream_writer.hpp"
#include "columnar/conversion.hpp"
#include "columnar/data.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::columnar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Decimal;
using types::CellValue;

// Checks the Arrow stream reader and writer against the JavaScript package in both directions. The
// plain tests read committed .arrows files, compare them with the JSON dump committed beside each
// one and feed some of the arrays to ColumnData; they need no node. The tests on the
// ArrowJsCrossCheck fixture start node: one lets the package read streams from our writer, the
// other runs the fixture script into a temporary folder and compares its JSON with the committed
// JSON. Both readers' results meet in the JSON form that arrow_js::dump builds, so a difference
// between them shows as a JSON mismatch.
std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json read_json(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// Base names; each stands for a pair of files, name.arrows and name.json. The dictionary stream is
// not listed because our reader refuses it, so there is no dump to compare.
const char* const kFixtures[] = {"kinds", "kinds_legacy", "schema_only", "other_types"};

TEST(ArrowJsFixtures, OurReaderSeesWhatThePackageSees) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const auto bytes = read_bytes(arrow_js::fixture_dir() / (std::string(name) + ".arrows"));
    auto stream = arrow::read_stream(bytes);
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ(arrow_js::dump(*stream),
              read_json(arrow_js::fixture_dir() / (std::string(name) + ".json")));
  }
  // A stream with a dictionary batch has to fail as a whole, with this exact message, instead of
  // coming back with columns left out.
  const auto dict = read_bytes(arrow_js::fixture_dir() / "dictionary.arrows");
  auto refused = arrow::read_stream(dict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "arrow: ipc decode: dictionary batches are not supported");
}

// The parse result is dereferenced unchecked, so the argument must be a valid decimal literal.
CellValue num(std::string_view s) { return CellValue::number(*Decimal::parse(s)); }
CellValue at(int64_t micros) { return CellValue::date(*micros_to_date(micros)); }

TEST(ArrowJsFixtures, ColumnDataFromThePackagesArrays) {
  const auto bytes = read_bytes(arrow_js::fixture_dir() / "kinds.arrows");
  auto stream = arrow::read_stream(bytes);
  ASSERT_TRUE(stream);
  const CellValue e = CellValue::empty();
  struct Column {
    ColumnKind kind;
    std::vector<CellValue> cells;  // of the first batch
  };
  // The position in this list is also the column number in the fixture's first batch, so the order
  // must follow the file. 184467440737095516.16 at scale 2 is the integer 18446744073709551616, or
  // 2^64, which does not fit the low half of a 128-bit decimal. The timestamps include values
  // before 1970 and the last microsecond of the year 9999.
  const std::vector<Column> columns = {
      {ColumnKind::boolean(),
       {CellValue::boolean(true), e, CellValue::boolean(false), CellValue::boolean(true)}},
      {ColumnKind::decimal(2), {num("1.23"), e, num("-0.01"), num("184467440737095516.16")}},
      {ColumnKind::decimal(5), {num("0.12345"), num("0.00000"), e, num("-0.99999")}},
      {ColumnKind::timestamp(), {at(0), at(1), at(-1), at(1'700'000'000'000'000)}},
      {ColumnKind::timestamp(), {e, at(-86'400'000'000), at(253'402'300'799'999'999), at(5)}},
      {ColumnKind::text(),
       {CellValue::text("joe"), e, CellValue::text(""), CellValue::text("mark ✓")}},
      {ColumnKind::encoded(), {CellValue::text("hi"), e, CellValue::boolean(true), num("-1.50")}},
  };
  for (size_t c = 0; c < columns.size(); ++c) {
    SCOPED_TRACE(c);
    auto data = ColumnData::from_array(columns[c].kind, stream->batches[0].column(c));
    ASSERT_TRUE(data) << data.error().message();
    for (size_t r = 0; r < 4; ++r) {
      EXPECT_EQ(data->value_at(r), columns[c].cells[r]) << r;
      if (auto* d = columns[c].cells[r].get_if<Decimal>()) {  // the scale shows too
        EXPECT_EQ(data->value_at(r)->get_if<Decimal>()->to_string(), d->to_string());
      }
    }
  }

  const auto other_bytes = read_bytes(arrow_js::fixture_dir() / "other_types.arrows");
  auto other = arrow::read_stream(other_bytes);
  ASSERT_TRUE(other);
  const auto& batch = other->batches[0];
  struct Refusal {
    ColumnKind kind;
    size_t column;
    const char* message;
  };
  // from_array goes by the array's type and must not convert. Column 0 is tried twice because it
  // fits neither text nor encoded, and each kind has its own message.
  for (const Refusal& r : {
           Refusal{ColumnKind::text(), 0, "arrow: expected StringArray for text"},
           Refusal{ColumnKind::encoded(), 0, "arrow: expected BinaryArray for encoded"},
           Refusal{ColumnKind::decimal(0), 1, "arrow: expected Decimal128Array for decimal column"},
           Refusal{ColumnKind::timestamp(), 2, "arrow: expected TimestampMicrosecondArray"},
           Refusal{ColumnKind::boolean(), 3, "arrow: expected BooleanArray"},
       }) {
    auto data = ColumnData::from_array(r.kind, batch.column(r.column));
    ASSERT_FALSE(data) << r.message;
    EXPECT_EQ(data.error().message(), r.message);
  }
}

class ArrowJsCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = arrow_js::node_unavailable()) {
      // In CI a present node must work: a failed install is an error there, not a skip.
      const char* ci = std::getenv("CI");
      // The comparison is with the exact text that node_unavailable returns, so the two strings
      // must stay equal; otherwise a CI machine without node would fail instead of skipping.
      // Either way the test body does not run after this point.
      if (ci != nullptr && std::string(ci) == "true" && *why != "node is not installed") {
        FAIL() << *why;
      }
      GTEST_SKIP() << *why;
    }
  }

  json node_dump(const fs::path& file) {
    auto r = arrow_js::run_node_tool(
        {"node", (arrow_js::script_dir() / "dump.js").string(), file.string()});
    // ASSERT macros need a void function, so a failed run is only recorded here and parsing goes
    // on. Output that is not JSON then throws, which gtest reports as a failure too.
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }

  testing::TempDir tmp;
};

// Every column kind, with nulls and a formula error in the encoded column, as our writer writes
// it: the package must read exactly what our reader reads.
TEST_F(ArrowJsCrossCheck, ThePackageReadsOurStreams) {
  const auto opt = *types::SelectOptionId::from_str("opt_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  struct Column {
    ColumnKind kind;
    std::vector<CellValue> cells;
  };
  const CellValue e = CellValue::empty();
  // Each list has three cells because the columns of a batch must have equal length. The test
  // compares two readers of the same bytes, not the cells given here, so a value that changes when
  // stored at its column's scale, as 12 may at scale -3, does not disturb it.
  const std::vector<Column> columns = {
      {ColumnKind::boolean(), {CellValue::boolean(true), e, CellValue::boolean(false)}},
      {ColumnKind::decimal(2), {num("-0.01"), num("184467440737095516.16"), e}},
      {ColumnKind::decimal(-3), {num("12"), e, num("-79228162514264337593543950335")}},
      {ColumnKind::timestamp(), {at(-1), e, at(types::DateTime::kMaxMicros)}},
      {ColumnKind::text(), {CellValue::text(""), CellValue::text("ü ✓"), e}},
      {ColumnKind::encoded(),
       {CellValue::error(types::FormulaError::name("SUMX")), e, CellValue::select(opt)}},
  };
  auto schema = std::make_shared<arrow::Schema>();
  schema->metadata = {{"k", "v"}};
  std::vector<arrow::RecordBatch> batches;
  for (int b = 0; b < 2; ++b) {
    std::vector<arrow::Array> arrays;
    for (size_t c = 0; c < columns.size(); ++c) {
      // Both batches share this schema object, so its fields are added in the first pass only; a
      // second round would leave it with twelve fields for six columns. They are complete before
      // the first batch is made.
      if (b == 0) {
        schema->fields.push_back({"hdr_" + std::to_string(c),
                                  ColumnData::arrow_type(columns[c].kind),
                                  true,
                                  {{"quorvex.column_kind", columns[c].kind.to_meta_string()}}});
      }
      auto data = ColumnData::create(columns[c].kind);
      ASSERT_TRUE(data);
      for (const CellValue& cell : columns[c].cells) ASSERT_TRUE(data->append(cell));
      // The extra empty cell gives the second batch four rows against three in the first, so a
      // reader cannot reuse the first batch's length.
      if (b == 1) {
        ASSERT_TRUE(data->append(e));
      }
      arrays.push_back(std::move(*data).finish_to_array());
    }
    batches.push_back(*arrow::RecordBatch::make(schema, arrays));
  }
  struct Case {
    const char* name;
    std::vector<arrow::RecordBatch> batches;
  };
  for (const Case& c : {Case{"two_batches", batches}, Case{"schema_only", {}}}) {
    SCOPED_TRACE(c.name);
    auto bytes = arrow::write_stream(schema, c.batches);
    ASSERT_TRUE(bytes);
    const fs::path file = tmp / (std::string(c.name) + ".arrows");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before node opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    auto ours = arrow::read_stream(*bytes);
    ASSERT_TRUE(ours);
    EXPECT_EQ(node_dump(file), arrow_js::dump(*ours));
  }
}

// The committed fixtures are what the committed script writes today.
TEST_F(ArrowJsCrossCheck, FixturesAreCurrent) {
  auto r = arrow_js::run_node_tool(
      {"node", (arrow_js::script_dir() / "make_fixtures.js").string(), tmp.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const auto bytes = read_bytes(tmp / (std::string(name) + ".arrows"));
    auto stream = arrow::read_stream(bytes);
    ASSERT_TRUE(stream) << stream.error().message();
    // The new stream is first checked against the new JSON, then the new JSON against the
    // committed one. The .arrows bytes themselves are not compared, so a different byte layout
    // with the same contents passes.
    EXPECT_EQ(arrow_js::dump(*stream), read_json(tmp / (std::string(name) + ".json")));
    EXPECT_EQ(read_json(tmp / (std::string(name) + ".json")),
              read_json(arrow_js::fixture_dir() / (std::string(name) + ".json")));
  }
}

}  // namespace
}  // namespace quorvex::columnar
