// Arrow column data: appending and reading cells, finishing arrays, rebuilding from arrays, and
// the round trip of every kind through our IPC stream writer and reader.
#include "columnar/data.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <cstring>
#include <map>

#include "columnar/arrow/stream_reader.hpp"
#include "columnar/arrow/stream_writer.hpp"
#include "columnar/column.hpp"
#include "columnar/conversion.hpp"
#include "ipc_builder.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar {
namespace {

using arrow::Array;
using arrow::DataType;
using platform::Decimal;
using types::CellValue;
using types::FormulaError;

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A fatal assertion cannot be used in a function that returns a value, so a failed create is
// recorded and then dereferenced anyway. Pass only kinds that create accepts, which for decimals
// means a scale of at most 38.
ColumnData make(ColumnKind kind) {
  auto d = ColumnData::create(kind);
  EXPECT_TRUE(d);
  return std::move(*d);
}

// The element type is spelled out at each call because it fixes the width in the buffer: int32_t
// for offsets, int64_t for timestamps, Int128 for decimals.
template <class T>
std::vector<uint8_t> le_bytes(std::initializer_list<T> values) {
  return ipc_test::le<T>(values);
}

// Reading past the end gives nullopt, which is distinct from the empty cell that a null row gives.
// Finishing consumes the data, so what remains to check is read from the array.
TEST(ColumnData, EmptyDataFinishesIntoAnEmptyArrayOfTheKindsType) {
  for (ColumnKind kind : {ColumnKind::boolean(), ColumnKind::decimal(-3), ColumnKind::timestamp(),
                          ColumnKind::text(), ColumnKind::encoded()}) {
    ColumnData d = make(kind);
    EXPECT_EQ(d.value_at(0), std::nullopt);
    Array a = std::move(d).finish_to_array();
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(a.type(), ColumnData::arrow_type(kind));
  }
  // The array type keeps the declared scale of -3 although numbers are held as if it were 0. By
  // Arrow's own reading a held 12 would mean 12000, so the column's kind must decide how values
  // are read back.
  EXPECT_EQ(ColumnData::arrow_type(ColumnKind::decimal(-3)).to_string(), "Decimal128(38, -3)");
  EXPECT_EQ(ColumnData::arrow_type(ColumnKind::timestamp()).to_string(),
            "Timestamp(Microsecond, None)");
}

// This limit is wider than the one for numbers: a column of scale 29 to 38 can be created, yet
// rescaling a number to such a scale is refused.
TEST(ColumnData, DecimalScaleLimit) {
  EXPECT_TRUE(ColumnData::create(ColumnKind::decimal(38)));
  EXPECT_TRUE(ColumnData::create(ColumnKind::decimal(-128)));
  auto d = ColumnData::create(ColumnKind::decimal(39));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "arrow: decimal scale 39 is greater than the maximum 38");
  // The array's type agrees with the column and it has no rows, so the scale alone is left to
  // cause the refusal.
  auto a = Array::owning(DataType::decimal(38, 39), 0, 0, {}, {});
  EXPECT_FALSE(ColumnData::from_array(ColumnKind::decimal(39), a));
}

TEST(ColumnData, AppendAndReadBack) {
  ColumnData d = make(ColumnKind::decimal(2));
  // 1.234 is rounded on the way in and held as 123, so the third decimal cannot be recovered
  // afterwards.
  ASSERT_TRUE(d.append(CellValue::number(dec("1.234"))));
  ASSERT_TRUE(d.append(CellValue::empty()));
  EXPECT_EQ(d.value_at(0)->get_if<Decimal>()->to_string(), "1.23");
  EXPECT_EQ(d.value_at(1), CellValue::empty());
  // Refusals leave the data unchanged.
  auto bad = d.append(CellValue::text("x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "type mismatch: column expects decimal, got text");
  // Column data of a typed kind has no form for a formula error. Column does take one in such a
  // kind, as the tests of Column::from_array below rely on.
  auto err = d.append(CellValue::error(FormulaError::na()));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "type mismatch: column expects decimal, got error");
  EXPECT_EQ(d.len(), 2u);
  Array a = std::move(d).finish_to_array();
  EXPECT_EQ(a.length(), 2);
  // The empty cell became a null that still occupies a row, so the length is 2 with one null.
  EXPECT_EQ(a.null_count(), 1);
  EXPECT_FALSE(a.is_valid(1));
  EXPECT_EQ(a.int128_at(0), 123);

  ColumnData e = make(ColumnKind::encoded());
  ASSERT_TRUE(e.append(CellValue::text("hi")));
  ASSERT_TRUE(e.append(CellValue::error(FormulaError::num())));
  EXPECT_EQ(e.value_at(0), CellValue::text("hi"));
  EXPECT_EQ(e.value_at(1), CellValue::error(FormulaError::num()));
  Array ea = std::move(e).finish_to_array();
  // An encoded array stores exactly the compact cell bytes, with no wrapper, so its values can be
  // compared with the cell writer's output directly.
  EXPECT_EQ(std::vector<uint8_t>(ea.bytes_at(0).begin(), ea.bytes_at(0).end()),
            *types::write_compact_cell(CellValue::text("hi")));
}

TEST(ColumnData, FromArrayRefusesOtherClasses) {
  struct Case {
    ColumnKind kind;
    DataType type;
    const char* message;
  };
  // The match is on the exact Arrow type class, not on compatible buffers. An int64 array has the
  // layout of a timestamp array and utf8 that of binary, yet both are refused; decimals must be
  // 128 bits wide, and the large types, with their 64-bit offsets, do not pass.
  const Case cases[] = {
      {ColumnKind::boolean(), DataType::int_type(8, true), "arrow: expected BooleanArray"},
      {ColumnKind::decimal(2), DataType::decimal(18, 2, 64),
       "arrow: expected Decimal128Array for decimal column"},
      {ColumnKind::decimal(2), DataType::decimal(40, 2, 256),
       "arrow: expected Decimal128Array for decimal column"},
      {ColumnKind::timestamp(), DataType::timestamp(arrow::TimeUnit::Millisecond),
       "arrow: expected TimestampMicrosecondArray"},
      {ColumnKind::timestamp(), DataType::int_type(64, true),
       "arrow: expected TimestampMicrosecondArray"},
      {ColumnKind::text(), DataType::large_utf8(), "arrow: expected StringArray for text"},
      {ColumnKind::text(), DataType::binary(), "arrow: expected StringArray for text"},
      {ColumnKind::encoded(), DataType::large_binary(), "arrow: expected BinaryArray for encoded"},
      {ColumnKind::encoded(), DataType::utf8(), "arrow: expected BinaryArray for encoded"},
  };
  for (const Case& c : cases) {
    // With no rows there is no value to object to, so the refusal can come from the type alone.
    auto a = Array::owning(c.type, 0, 0, {}, {}, {});
    auto d = ColumnData::from_array(c.kind, a);
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(ColumnData, FromArrayConvertsUnderTheColumnsKind) {
  // The column's scale governs, not the array's; any precision and time zone pass.
  auto dec_array =
      Array::owning(DataType::decimal(38, 5), 2, 1, {0x01}, le_bytes<arrow::Int128>({12345, 0}));
  // The held 12345 means 0.12345 at the array's scale of 5 but reads as 123.45 at the column's
  // scale of 2. Validity bits count from the least significant, so 0x01 marks row 0 valid and row
  // 1 null.
  auto d = ColumnData::from_array(ColumnKind::decimal(2), dec_array);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->value_at(0)->get_if<Decimal>()->to_string(), "123.45");
  EXPECT_EQ(d->value_at(1), CellValue::empty());

  auto ts = Array::owning(DataType::timestamp(arrow::TimeUnit::Microsecond, "UTC"), 1, 0, {},
                          le_bytes<int64_t>({-1}));
  // The "UTC" zone is ignored and the stored -1 passes through unchanged. An empty validity buffer
  // with a null count of 0 means that no row is null.
  auto t = ColumnData::from_array(ColumnKind::timestamp(), ts);
  ASSERT_TRUE(t);
  EXPECT_EQ(date_to_micros(*t->value_at(0)->get_if<types::DateTime>()), -1);
}

TEST(ColumnData, FromArrayRowFailures) {
  struct Case {
    ColumnKind kind;
    Array array;
    const char* message;
  };
  const arrow::Int128 two_96 = arrow::Int128{1} << 96;
  // Here the type matches and a value is at fault. The bad timestamp is in the second row, so
  // checking the first would not be enough. The byte 99 is read as a cell's variant index, which
  // must be 0 to 11. 2^96 is one past the largest mantissa, and scale 29 is refused even for the
  // value 1.
  const Case cases[] = {
      {ColumnKind::timestamp(),
       Array::owning(DataType::timestamp(arrow::TimeUnit::Microsecond), 2, 0, {},
                     le_bytes<int64_t>({0, INT64_MAX})),
       "arrow: invalid timestamp micros 9223372036854775807"},
      {ColumnKind::encoded(),
       Array::owning(DataType::binary(), 1, 0, {}, le_bytes<int32_t>({0, 1}), {99}),
       "arrow: decode encoded cell: invalid value: integer `99`, expected variant index 0 <= i < "
       "12"},
      {ColumnKind::decimal(0),
       Array::owning(DataType::decimal(38, 0), 1, 0, {}, le_bytes<arrow::Int128>({two_96})),
       "arrow: decimal 79228162514264337593543950336 at scale 0 is outside the exact decimal "
       "range"},
      {ColumnKind::decimal(29),
       Array::owning(DataType::decimal(38, 29), 1, 0, {}, le_bytes<arrow::Int128>({1})),
       "arrow: decimal 1 at scale 29 is outside the exact decimal range"},
  };
  for (const Case& c : cases) {
    // The failure must surface while loading, not at a later value_at, which has no way to report
    // an error message.
    auto d = ColumnData::from_array(c.kind, c.array);
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().message(), c.message);
  }
  // A null under an invalid value is not read.
  auto ts = Array::owning(DataType::timestamp(arrow::TimeUnit::Microsecond), 1, 1, {0x00},
                          le_bytes<int64_t>({INT64_MAX}));
  // This is the same INT64_MAX that failed above; the cleared validity bit is what lets it load.
  EXPECT_TRUE(ColumnData::from_array(ColumnKind::timestamp(), ts));
}

// ---- a column loaded straight from an array ----

using ErrorList = std::vector<std::pair<uint32_t, FormulaError>>;

// The route without shortcuts: column data from the array, then one cell per row pushed, a
// formula error replacing its row's cell (the last one named wins).
std::expected<Column, ColumnError> by_cells(ColumnKind kind, const Array& array, uint64_t rows,
                                            const ErrorList& errors) {
  // The whole array is converted before the row count is looked at, so a bad value beyond the
  // requested rows still fails this route.
  auto data = ColumnData::from_array(kind, array);
  if (!data) return std::unexpected(data.error());
  std::map<uint32_t, FormulaError> replaced;
  // insert_or_assign overwrites, which is what makes the last error for a row win; a plain insert
  // would keep the first.
  for (const auto& [row, error] : errors) replaced.insert_or_assign(row, error);
  Column column(kind);
  for (uint64_t r = 0; r < rows; ++r) {
    auto e = replaced.find(static_cast<uint32_t>(r));
    // An error takes precedence over whatever the array holds, null or not, and applies to rows
    // past the array's end too. Without an error, value_at gives nullopt past the end and the row
    // becomes an empty cell. Errors at or beyond the row count are never looked up.
    const CellValue cell = e != replaced.end() ? CellValue::error(e->second)
                                               : data->value_at(r).value_or(CellValue::empty());
    if (auto ok = column.push(cell); !ok) return std::unexpected(ok.error());
  }
  return column;
}

void expect_same_column(const Column& got, const Column& want, const std::string& what) {
  // A fatal failure leaves this helper and not the calling test. It stops the loops below from
  // reading rows that one of the columns lacks.
  ASSERT_EQ(got.len(), want.len()) << what;
  for (size_t r = 0; r < want.len(); ++r) {
    EXPECT_EQ(got.get(r), want.get(r)) << what << " row " << r;
    EXPECT_EQ(got.validity(r), want.validity(r)) << what << " row " << r;
  }
  // Equal cells are not enough: the internal figures must agree as well, so that a column loaded
  // by the short route has the same size and layout as one filled cell by cell.
  EXPECT_EQ(got.error_count(), want.error_count()) << what;
  EXPECT_EQ(got.pool_bytes(), want.pool_bytes()) << what;
  EXPECT_EQ(got.encoding(), want.encoding()) << what;
  EXPECT_EQ(got.dict_size(), want.dict_size()) << what;
  // Codes are compared only when both sides are dictionaries. Matching codes also require that
  // distinct values entered both dictionaries in the same order.
  if (got.encoding() == Column::Encoding::Dict && want.encoding() == Column::Encoding::Dict) {
    for (size_t r = 0; r < want.len(); ++r) EXPECT_EQ(got.code_at(r), want.code_at(r)) << what;
  }
}

// `n` cells from `make`, an empty cell every seventh.
std::vector<CellValue> generated(size_t n, const std::function<CellValue(size_t)>& make) {
  std::vector<CellValue> cells;
  // The rows left empty are 3, 10, 17 and so on, 43 of 300, and the generator is not called for
  // them. With "v{i % 7}" the text v3 therefore never occurs and six distinct values remain.
  for (size_t i = 0; i < n; ++i) cells.push_back(i % 7 == 3 ? CellValue::empty() : make(i));
  return cells;
}

// by_cells serves as the reference and Column::from_array must match it for each pairing of a kind
// with a shape. The comparison is made three times: as loaded, after choosing an encoding, and
// when loaded as sealed.
TEST(ColumnFromArray, HoldsWhatPushingEachCellWouldHold) {
  // div0 holds the num error; the test needs no more than two errors that differ.
  const FormulaError div0 = FormulaError::num();
  const FormulaError na = FormulaError::na();
  struct Kind {
    ColumnKind kind;
    std::vector<CellValue> cells;  // appended in order; empty cells become nulls
  };
  const Kind kinds[] = {
      {ColumnKind::boolean(),
       {CellValue::boolean(true), CellValue::empty(), CellValue::boolean(false),
        CellValue::boolean(true), CellValue::boolean(false)}},
      {ColumnKind::decimal(2),
       {CellValue::number(dec("1.5")), CellValue::number(dec("-0.25")), CellValue::empty(),
        CellValue::number(dec("79228162514264337593543950.33")), CellValue::number(dec("0"))}},
      {ColumnKind::decimal(-2),
       {CellValue::number(dec("1200")), CellValue::empty(), CellValue::number(dec("-300")),
        CellValue::empty(), CellValue::number(dec("0"))}},
      {ColumnKind::timestamp(),
       {CellValue::date(*types::DateTime::from_unix_micros(-1)), CellValue::empty(),
        CellValue::date(*types::DateTime::from_unix_micros(1'700'000'000'123'456)),
        CellValue::date(*types::DateTime::from_unix_micros(0)), CellValue::empty()}},
      {ColumnKind::text(),
       {CellValue::text("héllo"), CellValue::empty(), CellValue::text(""), CellValue::text("b"),
        CellValue::text("héllo")}},
      {ColumnKind::encoded(),
       {CellValue::text("x"), CellValue::number(dec("2.50")), CellValue::empty(),
        CellValue::error(na), CellValue::boolean(true)}},
      // An array may hold the encoding of an empty cell too (our writer gives a null instead).
      {ColumnKind::encoded(), {}},
      // Longer columns: few distinct values (a dictionary when sealed), distinct ones first and
      // repeats after, and all distinct (bytes when sealed).
      {ColumnKind::text(),
       generated(300, [](size_t i) { return CellValue::text(fmt::format("v{}", i % 7)); })},
      {ColumnKind::encoded(), generated(300,
                                        [](size_t i) {
                                          // Rows 0 to 99 give 86 distinct references and 14 empty
                                          // cells. After that three values repeat between the
                                          // empty rows: 105 is the error, 106 is "y" and 107 is
                                          // "x".
                                          if (i < 100) {
                                            return CellValue::reference(
                                                {types::EntryId(types::Ulid(i + 1))});
                                          }
                                          if (i % 5 == 0) return CellValue::error(FormulaError::na());
                                          return CellValue::text(i % 2 ? "x" : "y");
                                        })},
      {ColumnKind::encoded(),
       generated(300, [](size_t i) { return CellValue::text(fmt::format("t{}", i)); })},
  };
  struct Shape {
    uint64_t rows;
    ErrorList errors;
  };
  // The shapes are applied to the 300-row columns as well as the five-row ones. Three rows cut
  // both short, and 302 runs two past the long arrays and 297 past the short ones. In the fourth
  // shape row 0 ends up as na, since its later entry wins, and row 9 is dropped.
  const Shape shapes[] = {
      {5, {}},
      {3, {}},                                        // fewer rows than the array
      {7, {}},                                        // rows past the array's end
      {5, {{0, div0}, {2, na}, {0, na}, {9, div0}}},  // repeated and out-of-range rows
      {300, {}},
      {302, {{0, div0}, {150, na}, {299, div0}}},
  };
  for (const Kind& k : kinds) {
    ColumnData data = make(k.kind);
    for (const CellValue& c : k.cells) ASSERT_TRUE(data.append(c));
    Array array = std::move(data).finish_to_array();
    // An empty cell list marks the case whose array is laid out by hand. It cannot come from
    // append, which turns an empty cell into a null and never writes its encoding.
    if (k.cells.empty()) {
      // Five rows: text "x", an encoded empty cell, a null, text "x", an encoded empty cell.
      static const std::vector<uint8_t> encoded_empty = *types::write_compact_cell(CellValue());
      static const std::vector<uint8_t> x = *types::write_compact_cell(CellValue::text("x"));
      static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b = x;
        b.insert(b.end(), encoded_empty.begin(), encoded_empty.end());
        b.insert(b.end(), x.begin(), x.end());
        b.insert(b.end(), encoded_empty.begin(), encoded_empty.end());
        return b;
      }();
      // Five rows need six offsets, and the null row has two equal ones. If x took 3 bytes and the
      // empty cell 1, they would be 0, 3, 4, 4, 7, 8. In the validity bits 0b11011, bit 2 is
      // clear, which makes row 2 the null.
      const auto a = static_cast<int32_t>(x.size());
      const auto e = static_cast<int32_t>(encoded_empty.size());
      array =
          Array::owning(DataType::binary(), 5, 1, {0b11011},
                        le_bytes<int32_t>({0, a, a + e, a + e, 2 * a + e, 2 * a + 2 * e}), bytes);
    }
    for (const Shape& shape : shapes) {
      const std::string what =
          fmt::format("{} rows {} errors {}", k.kind.debug(), shape.rows, shape.errors.size());
      // The reference is rebuilt for each shape because choose_encoding changes it further down.
      auto want = by_cells(k.kind, array, shape.rows, shape.errors);
      ASSERT_TRUE(want) << what << ": " << want.error().message();
      auto got = Column::from_array(k.kind, array, shape.rows, shape.errors);
      ASSERT_TRUE(got) << what << ": " << got.error().message();
      expect_same_column(*got, *want, what);
      // A sealed chunk's columns choose their encoding afterwards, the same either way.
      got->choose_encoding();
      // From here on the reference stays re-encoded. The sealed load below is compared with it in
      // that state, so this call must come before that comparison.
      want->choose_encoding();
      expect_same_column(*got, *want, what + " re-encoded");
      // Loaded as sealed, a column is placed in that encoding at once.
      auto sealed = Column::from_array(k.kind, array, shape.rows, shape.errors, true);
      ASSERT_TRUE(sealed) << what << ": " << sealed.error().message();
      expect_same_column(*sealed, *want, what + " loaded sealed");
    }
  }
}

// The short route must fail wherever the cell route fails, and with the same message, so callers
// cannot tell which one ran.
TEST(ColumnFromArray, RefusesWhatTheCellRouteRefuses) {
  const arrow::Int128 two_96 = arrow::Int128{1} << 96;
  struct Case {
    ColumnKind kind;
    Array array;
    uint64_t rows;
  };
  // The first two cases have no rows, so their type or scale must be refused before any value is
  // read. The timestamp case and the decimal case of scale 0 take one row and keep their bad value
  // in the second.
  const Case cases[] = {
      {ColumnKind::boolean(), Array::owning(DataType::int_type(8, true), 0, 0, {}, {}, {}), 0},
      {ColumnKind::decimal(39), Array::owning(DataType::decimal(38, 39), 0, 0, {}, {}, {}), 0},
      // Refused values past the rows taken are refused all the same.
      {ColumnKind::timestamp(),
       Array::owning(DataType::timestamp(arrow::TimeUnit::Microsecond), 2, 0, {},
                     le_bytes<int64_t>({0, INT64_MAX})),
       1},
      {ColumnKind::encoded(),
       Array::owning(DataType::binary(), 1, 0, {}, le_bytes<int32_t>({0, 1}), {99}), 1},
      {ColumnKind::decimal(0),
       Array::owning(DataType::decimal(38, 0), 2, 0, {}, le_bytes<arrow::Int128>({1, two_96})), 1},
      {ColumnKind::decimal(29),
       Array::owning(DataType::decimal(38, 29), 1, 0, {}, le_bytes<arrow::Int128>({1})), 1},
  };
  for (const Case& c : cases) {
    auto want = by_cells(c.kind, c.array, c.rows, {});
    ASSERT_FALSE(want) << c.kind.debug();
    auto got = Column::from_array(c.kind, c.array, c.rows, {});
    ASSERT_FALSE(got) << c.kind.debug();
    // The expected text is taken from the other route instead of being written out, which ties the
    // two together; the wording itself is pinned in FromArrayRowFailures.
    EXPECT_EQ(got.error().message(), want.error().message());
  }
}

// Every kind, with nulls (and formula errors where the kind takes them), through our writer and
// reader, back into column data that reads the same cells.
TEST(ColumnData, IpcRoundTripOfEveryKind) {
  const auto opt = *types::SelectOptionId::from_str("opt_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  // Within this test the name hides the library's Column, which is not used here.
  struct Column {
    ColumnKind kind;
    std::vector<CellValue> cells;
  };
  // A record batch needs columns of equal length, so each list has five cells; a new column must
  // have five as well. Among them are an empty text beside an empty cell, which must stay
  // distinct, the earliest date, and a decimal whose mantissa is 2^96 - 1.
  const std::vector<Column> columns = {
      {ColumnKind::boolean(),
       {CellValue::boolean(true), CellValue::empty(), CellValue::boolean(false),
        CellValue::boolean(true), CellValue::empty()}},
      {ColumnKind::decimal(2),
       {CellValue::number(dec("1.25")), CellValue::number(dec("-0.01")), CellValue::empty(),
        CellValue::number(dec("792281625142643375935439503.35")), CellValue::number(dec("0"))}},
      {ColumnKind::decimal(-3),
       {CellValue::empty(), CellValue::number(dec("12")), CellValue::number(dec("-7")),
        CellValue::empty(), CellValue::number(dec("1"))}},
      {ColumnKind::timestamp(),
       {CellValue::date(*micros_to_date(0)), CellValue::date(*micros_to_date(-1)),
        CellValue::date(*micros_to_date(1'700'000'000'000'000)), CellValue::empty(),
        CellValue::date(*micros_to_date(types::DateTime::kMinMicros))}},
      {ColumnKind::text(),
       {CellValue::text("joe"), CellValue::empty(), CellValue::text(""), CellValue::text("mark ✓"),
        CellValue::text(std::string(300, 'x'))}},
      {ColumnKind::encoded(),
       {CellValue::error(FormulaError::type("number", "text")), CellValue::select(opt),
        CellValue::empty(), CellValue::json(nlohmann::json{{"k", {1, 2}}}),
        CellValue::number(dec("-3.50"))}},
  };
  auto schema = std::make_shared<arrow::Schema>();
  std::vector<Array> first;
  std::vector<Array> second;  // the rows reversed, as a second batch
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    // The kind is also stored as field metadata. Reading back below passes the kind directly, so
    // the metadata is covered by the schema comparison alone.
    schema->fields.push_back(arrow::Field{"c" + std::to_string(i),
                                          ColumnData::arrow_type(c.kind),
                                          true,
                                          {{"quorvex.column_kind", c.kind.to_meta_string()}}});
    ColumnData a = make(c.kind);
    ColumnData b = make(c.kind);
    for (size_t r = 0; r < c.cells.size(); ++r) {
      ASSERT_TRUE(a.append(c.cells[r]));
      // Row r of the second batch takes cell 4 - r. The nulls then fall elsewhere: the booleans
      // have them at rows 1 and 4 in the first batch, at 0 and 3 in this one.
      ASSERT_TRUE(b.append(c.cells[c.cells.size() - 1 - r]));
    }
    first.push_back(std::move(a).finish_to_array());
    second.push_back(std::move(b).finish_to_array());
  }
  std::vector<arrow::RecordBatch> batches;
  batches.push_back(*arrow::RecordBatch::make(schema, first));
  batches.push_back(*arrow::RecordBatch::make(schema, second));
  std::vector<Array> empty_columns;
  // A batch without rows must be written and read like the others, not dropped; the count of three
  // below depends on it.
  for (const Column& c : columns) empty_columns.push_back(make(c.kind).finish_to_array());
  batches.push_back(*arrow::RecordBatch::make(schema, empty_columns));
  auto bytes = arrow::write_stream(schema, batches);
  ASSERT_TRUE(bytes) << bytes.error().message;
  // Arrow pads its stream messages to 8 bytes, so the total must be a multiple of 8.
  ASSERT_EQ(bytes->size() % 8, 0u);

  // Read from an odd address: nothing may rely on the input's alignment.
  std::vector<uint8_t> shifted(bytes->size() + 1);
  std::memcpy(shifted.data() + 1, bytes->data(), bytes->size());
  auto read = arrow::read_stream(std::span(shifted).subspan(1));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read->schema, *schema);
  ASSERT_EQ(read->batches.size(), 3u);
  EXPECT_EQ(read->batches[2].num_rows(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    // The third batch has no rows to compare, so the loop covers the first two.
    for (size_t b = 0; b < 2; ++b) {
      auto data = ColumnData::from_array(c.kind, read->batches[b].column(i));
      ASSERT_TRUE(data) << data.error().message();
      ASSERT_EQ(data->len(), c.cells.size());
      for (size_t r = 0; r < c.cells.size(); ++r) {
        // This mirrors how the batches were built: row 0 of the second batch must equal the last
        // cell of the list.
        const CellValue& want = c.cells[b == 0 ? r : c.cells.size() - 1 - r];
        EXPECT_EQ(data->value_at(r), want) << c.kind.debug() << " row " << r;
      }
    }
  }
}

}  // namespace
}  // namespace quorvex::columnar
