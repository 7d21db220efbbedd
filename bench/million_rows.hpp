// The one-million-row sheet of ten columns the columnar benchmarks share: its schema and rows
// like an ingested sheet's, drawn from a seeded generator, so every run builds the same store.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "columnar/chunked.hpp"
#include "platform/decimal.hpp"
#include "types/value.hpp"

namespace quorvex::bench {

inline constexpr uint64_t kMillionRows = 1'000'000;

inline columnar::ColumnSchema million_rows_schema() {
  using columnar::ColumnKind;
  const ColumnKind kinds[] = {ColumnKind::boolean(),   ColumnKind::decimal(2),
                              ColumnKind::decimal(0),  ColumnKind::timestamp(),
                              ColumnKind::timestamp(), ColumnKind::text(),
                              ColumnKind::text(),      ColumnKind::text(),
                              ColumnKind::encoded(),   ColumnKind::encoded()};
  columnar::ColumnSchema s;
  for (uint64_t i = 0; i < 10; ++i) s.emplace_back(types::HeaderId(types::Ulid(100 + i)), kinds[i]);
  return s;
}

// Row `i`: flags, prices, counts, two times, a unique code, a status of a few values, a free
// text, a select option and a list of references.
inline types::CellMap million_rows_row(std::mt19937_64& rng, const columnar::ColumnSchema& s,
                                       uint64_t i) {
  using types::CellValue;
  static const char* kStatus[] = {"open", "closed", "pending", "review"};
  types::CellMap row;
  auto h = [&](size_t c) { return s[c].first; };
  row[h(0)] = CellValue::boolean(rng() % 2 == 0);
  row[h(1)] = CellValue::number(*platform::Decimal::from_parts(rng() % 1'000'000, false, 2));
  row[h(2)] = CellValue::number(platform::Decimal::from_int64(static_cast<int64_t>(rng() % 1000)));
  row[h(3)] = CellValue::date(
      *types::DateTime::from_unix_micros(1'700'000'000'000'000 + static_cast<int64_t>(i) * 1000));
  row[h(4)] = CellValue::date(*types::DateTime::from_unix_micros(
      1'600'000'000'000'000 + static_cast<int64_t>(rng() % 1'000'000'000'000)));
  row[h(5)] = CellValue::text("SKU-" + std::to_string(i));
  row[h(6)] = CellValue::text(kStatus[rng() % 4]);
  row[h(7)] = CellValue::text("note " + std::to_string(rng() % 100000) + " for row");
  row[h(8)] = CellValue::select(types::SelectOptionId(types::Ulid(1 + rng() % 8)));
  row[h(9)] = CellValue::reference({types::EntryId(types::Ulid(1 + rng() % kMillionRows))});
  return row;
}

// The entry id of row `i`.
inline types::EntryId million_rows_id(uint64_t i) {
  return types::EntryId(types::Ulid((uint64_t{1} << 40) + i));
}

}  // namespace quorvex::bench
