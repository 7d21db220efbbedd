// Byte and dictionary pools, and the column storage over them.
#include <gtest/gtest.h>

#include <string>

#include "columnar/column.hpp"
#include "columnar/pool.hpp"

namespace quorvex::columnar {
namespace {

using platform::Decimal;
using types::CellValue;
using types::FormulaError;

// Checks the storage under a column from the bottom up: a byte pool hands out slots of buffer,
// offset and length, a dictionary gives each distinct value a code for such a slot, and a column
// keeps typed values, validity flags and formula errors by row. Column tests push or set cells,
// call `choose_encoding`, and read the cells back to see that the change of layout altered no
// value. The span made here borrows the string's memory, so the string must outlive its use.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
// Copies the bytes out, so the result does not depend on the pool.
std::string str(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

TEST(BytePool, BufferPlacement) {
  BytePool pool;
  EXPECT_EQ(pool.get(PoolSlot{}).size(), 0u);  // no buffers at all
  // An empty value needs no storage: it gets the default slot and no buffer is created for it.
  EXPECT_EQ(pool.append({}), PoolSlot{});
  EXPECT_EQ(pool.buffer_count(), 0u);
  EXPECT_EQ(pool.total_bytes(), 0u);

  const std::string first(65'530, 'a');
  EXPECT_EQ(pool.append(bytes_of(first)), (PoolSlot{0, 0, 65'530}));
  // Only 6 bytes are free: the next 10-byte value starts buffer 1.
  EXPECT_EQ(pool.append(bytes_of("0123456789")), (PoolSlot{1, 0, 10}));
  EXPECT_EQ(pool.append(bytes_of("xyz")), (PoolSlot{1, 10, 3}));
  EXPECT_EQ(pool.buffer_len(0), 65'530u);  // never written again
  EXPECT_EQ(pool.buffer_capacity(1), BytePool::kBufferCapacity);
  // 65,530 + 10 + 3: the total counts stored bytes, not the 6 left unused at the end of buffer 0.
  EXPECT_EQ(pool.total_bytes(), 65'543u);

  // A large value gets a buffer of exactly its size; the next value starts another.
  const std::string big(100'000, 'b');
  EXPECT_EQ(pool.append(bytes_of(big)), (PoolSlot{2, 0, 100'000}));
  EXPECT_EQ(pool.buffer_capacity(2), 100'000u);
  // Only the last buffer is a candidate. Buffer 1 still has 65,523 free bytes, but the value does
  // not go back there.
  EXPECT_EQ(pool.append(bytes_of("c")), (PoolSlot{3, 0, 1}));
  // Slots handed out earlier must still find their bytes after later appends have added buffers.
  EXPECT_EQ(str(pool.get(PoolSlot{1, 10, 3})), "xyz");
  EXPECT_EQ(str(pool.get(PoolSlot{2, 0, 100'000})), big);
  EXPECT_EQ(str(pool.get(PoolSlot{0, 0, 65'530})), first);
}

TEST(DictPool, CodesInOrderOfFirstAppearance) {
  BytePool pool;
  DictPool dict;
  EXPECT_EQ(dict.intern(pool, bytes_of("a")), 0u);
  EXPECT_EQ(dict.intern(pool, bytes_of("b")), 1u);
  EXPECT_EQ(dict.intern(pool, bytes_of("a")), 0u);
  // The second "a" found its code and added nothing, so the pool holds one byte for each of the
  // two values.
  EXPECT_EQ(pool.total_bytes(), 2u);
  EXPECT_EQ(dict.size(), 2u);
  EXPECT_EQ(str(pool.get(dict.slot_of(1))), "b");

  BytePool pool2;
  DictPool dict2;
  // The empty value takes a code like any other, although its slot points at no bytes, so "x"
  // comes second with code 1.
  EXPECT_EQ(dict2.intern(pool2, {}), 0u);
  EXPECT_EQ(dict2.slot_of(0), PoolSlot{});
  EXPECT_EQ(dict2.intern(pool2, {}), 0u);
  EXPECT_EQ(dict2.intern(pool2, bytes_of("x")), 1u);
}

// 100 present rows with `distinct` distinct values (and a few empty rows that do not count).
Column text_column(int distinct) {
  Column c(ColumnKind::text());
  for (int i = 0; i < 100; ++i) {
    // The remainder makes values repeat: with `distinct` 87, rows 87 to 99 bring back v0 to v12.
    EXPECT_TRUE(c.push(CellValue::text("v" + std::to_string(i % distinct))));
    // Adds 10 empty rows, at i = 0, 10, ... 90, so the column has 110 rows of which 100 are
    // present.
    if (i % 10 == 0) {
      EXPECT_TRUE(c.push(CellValue::empty()));
    }
  }
  return c;
}

TEST(Column, EncodingThreshold) {
  struct Case {
    int distinct;
    Column::Encoding encoding;
  };
  // A dictionary is used while distinct * 100 does not exceed present * 87. With 100 present rows,
  // 87 gives 8700 against 8700 and passes, while 88 gives 8800 and fails. Were the 10 empty rows
  // counted, the limit would be 9570 and 88 would wrongly pass.
  for (const Case& c : {Case{87, Column::Encoding::Dict}, Case{88, Column::Encoding::Bytes},
                        Case{1, Column::Encoding::Dict}, Case{100, Column::Encoding::Bytes}}) {
    Column col = text_column(c.distinct);
    std::vector<std::optional<CellValue>> before;
    // The cells are read before the encoding changes, so the comparison below shows that only the
    // layout moved.
    for (size_t r = 0; r < col.len(); ++r) before.push_back(col.get(r));
    col.choose_encoding();
    EXPECT_EQ(col.encoding(), c.encoding) << c.distinct;
    for (size_t r = 0; r < col.len(); ++r) EXPECT_EQ(col.get(r), before[r]) << r;
  }
  // Neither an empty cell nor an error is a present value. With none present the comparison is 0
  // against 0, which would not rule out a dictionary, yet the column must stay in bytes.
  Column empty_rows(ColumnKind::text());
  ASSERT_TRUE(empty_rows.push(CellValue::empty()));
  ASSERT_TRUE(empty_rows.push(CellValue::error(FormulaError::na())));
  empty_rows.choose_encoding();
  EXPECT_EQ(empty_rows.encoding(), Column::Encoding::Bytes);
  Column single(ColumnKind::text());
  ASSERT_TRUE(single.push(CellValue::text("x")));
  single.choose_encoding();
  EXPECT_EQ(single.encoding(), Column::Encoding::Bytes);  // 1 * 100 > 1 * 87
  // The choice concerns pooled values only; a boolean column stays fixed.
  Column bools(ColumnKind::boolean());
  bools.choose_encoding();
  EXPECT_EQ(bools.encoding(), Column::Encoding::Fixed);
}

TEST(Column, DictCodesAndValidity) {
  Column c(ColumnKind::text());
  for (auto cell : {CellValue::text("x"), CellValue::empty(), CellValue::text("y"),
                    CellValue::text("x"), CellValue::text("x"), CellValue::text("x"),
                    CellValue::text("y"), CellValue::text("x"), CellValue::text("x")}) {
    ASSERT_TRUE(c.push(cell));
  }
  c.choose_encoding();
  ASSERT_EQ(c.encoding(), Column::Encoding::Dict);
  // The empty row 1 holds code 0, the same as "x", so a code means something only where the
  // validity flag is 1.
  const uint32_t codes[] = {0, 0, 1, 0};
  const uint8_t valid[] = {1, 0, 1, 1};
  for (size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(c.code_at(r), codes[r]);
    EXPECT_EQ(c.validity(r), valid[r]);
  }
  EXPECT_EQ(c.get(1), CellValue::empty());
  EXPECT_EQ(c.pool_bytes(), 2u);

  // A new value is interned; the old code stays until the next re-encoding drops it.
  ASSERT_TRUE(c.set(2, CellValue::text("z")));
  // "x" and "y" hold codes 0 and 1, so "z" gets 2. Row 6 still refers to "y" at this point.
  EXPECT_EQ(c.code_at(2), 2u);
  EXPECT_EQ(c.dict_size(), 3u);
  EXPECT_EQ(c.get(2), CellValue::text("z"));
  // Replaces the last "y", which leaves its code without a row.
  ASSERT_TRUE(c.set(6, CellValue::text("z")));
  c.choose_encoding();
  EXPECT_EQ(c.dict_size(), 2u);  // "y" is no longer referred to
  EXPECT_EQ(c.pool_bytes(), 2u);
  EXPECT_EQ(c.get(2), CellValue::text("z"));
}

TEST(Column, EmptyTextIsAPresentValue) {
  Column c(ColumnKind::text());
  ASSERT_TRUE(c.push(CellValue::text("")));
  // The slot addresses no bytes, so it cannot show that a value is there; the validity flag does
  // that and keeps "" apart from an empty cell.
  EXPECT_EQ(c.slot_at(0), PoolSlot{});
  EXPECT_EQ(c.validity(0), 1);
  EXPECT_EQ(c.get(0), CellValue::text(""));
}

TEST(Column, FormulaErrorsBesideTypedValues) {
  Column c(ColumnKind::boolean());
  const auto err = FormulaError::ref(types::RefKind::Header, "amount");
  // A successful push returns the row it wrote. The error is kept beside the typed values, so
  // validity is 0 while `get` still returns the error.
  EXPECT_EQ(c.push(CellValue::error(err)), 0u);
  EXPECT_EQ(c.validity(0), 0);
  EXPECT_EQ(c.get(0), CellValue::error(err));
  // Writing a typed value must drop the row's error, or `get` could go on returning it.
  ASSERT_TRUE(c.set(0, CellValue::boolean(true)));
  EXPECT_EQ(c.get(0), CellValue::boolean(true));
  EXPECT_EQ(c.error_count(), 0u);
  ASSERT_TRUE(c.set(0, CellValue::error(FormulaError::cycle())));
  ASSERT_TRUE(c.set(0, CellValue::error(FormulaError::num())));  // replaces the earlier one
  EXPECT_EQ(c.get(0), CellValue::error(FormulaError::num()));
  EXPECT_EQ(c.error_count(), 1u);
  // Emptying the cell removes the error too, so the count returns to 0.
  ASSERT_TRUE(c.set(0, CellValue::empty()));
  EXPECT_EQ(c.get(0), CellValue::empty());
  EXPECT_EQ(c.error_count(), 0u);
}

TEST(Column, RefusalsChangeNothing) {
  Column c(ColumnKind::decimal(2));
  // The value is rounded to the column's scale on the way in. The tie goes up to 1.01, where
  // rounding to even would give 1.00.
  ASSERT_TRUE(c.push(CellValue::number(*Decimal::parse("1.005"))));
  EXPECT_EQ(c.get(0), CellValue::number(*Decimal::parse("1.01")));
  EXPECT_EQ(c.get(0)->get_if<Decimal>()->to_string(), "1.01");

  auto r = c.push(CellValue::text("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "type mismatch: column expects decimal, got text");
  EXPECT_EQ(c.len(), 1u);

  // Row 1 equals the length: `set` replaces existing rows and does not append.
  auto s = c.set(1, CellValue::number(Decimal()));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ColumnError::Kind::RowOutOfBounds);
  EXPECT_EQ(s.error().message(), "row index 1 out of bounds (len = 1)");

  // Even zero is refused at this scale, and the failed push must not leave a row behind.
  Column wide(ColumnKind::decimal(30));
  auto w = wide.push(CellValue::number(Decimal()));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(),
            "arrow: decimal 0 cannot be rescaled to scale 30 without overflow");
  EXPECT_EQ(wide.len(), 0u);
  ASSERT_TRUE(c.set(0, CellValue::empty()));
  auto t = c.set(0, CellValue::boolean(false));
  ASSERT_FALSE(t);
  EXPECT_EQ(c.get(0), CellValue::empty());
  // No value at all means that the row does not exist, unlike the empty cell that row 0 returns.
  EXPECT_EQ(c.get(1), std::nullopt);
}

// Every kind keeps what it accepts, and a push followed by get gives the same cell back.
TEST(Column, RoundTripPerKind) {
  const auto entry = *types::EntryId::from_str("ent_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  struct Case {
    ColumnKind kind;
    std::vector<CellValue> cells;
  };
  // The values sit on edges: a negative decimal that fits its scale exactly, a time before 1970
  // with half a second, text beyond ASCII, and "" which must not turn into an empty cell. The
  // encoded kind takes a mix of cell types, an error among them.
  const std::vector<Case> cases = {
      {ColumnKind::boolean(), {CellValue::boolean(true), CellValue::boolean(false)}},
      {ColumnKind::decimal(3), {CellValue::number(*Decimal::parse("-12.345"))}},
      {ColumnKind::timestamp(),
       {CellValue::date(*platform::parse_rfc3339("1969-07-20T20:17:40.5Z"))}},
      {ColumnKind::text(), {CellValue::text("héllo"), CellValue::text("")}},
      {ColumnKind::encoded(),
       {CellValue::reference({entry}), CellValue::json(nlohmann::json::array({1, "a"})),
        CellValue::error(FormulaError::name("SUMX")), CellValue::number(Decimal::from_int64(5))}},
  };
  for (const Case& c : cases) {
    Column col(c.kind);
    for (const CellValue& cell : c.cells) {
      ASSERT_TRUE(col.push(cell));
      // An empty row after each cell puts cell i at row 2 * i and shows that nulls do not shift
      // their neighbours.
      ASSERT_TRUE(col.push(CellValue::empty()));
    }
    // The first pass reads the column as pushed, the second reads the same column after the
    // encoding was chosen.
    for (bool reencode : {false, true}) {
      if (reencode) col.choose_encoding();
      for (size_t i = 0; i < c.cells.size(); ++i) {
        EXPECT_EQ(col.get(2 * i), c.cells[i]) << c.kind.debug();
        EXPECT_EQ(col.get(2 * i + 1), CellValue::empty());
      }
    }
  }
}

}  // namespace
}  // namespace quorvex::columnar
