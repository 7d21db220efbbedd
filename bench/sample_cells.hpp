// Cells of every common kind for the benchmarks, drawn from a seeded generator.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "platform/decimal.hpp"
#include "types/value.hpp"

namespace quorvex::bench {

// The cell of column `column`: the kinds repeat every eight columns.
inline types::CellValue make_cell(std::mt19937_64& rng, size_t column) {
  switch (column % 8) {
    case 0:
      return types::CellValue::text("customer name " + std::to_string(rng() % 100000));
    case 1:
      return types::CellValue::number(
          *platform::Decimal::parse(std::to_string(rng() % 1000000) + ".25"));
    case 2:
      return types::CellValue::boolean(rng() % 2);
    case 3:
      return types::CellValue::date(*types::DateTime::from_unix_micros(
          1700000000000000 + static_cast<int64_t>(rng() % 1000000000000)));
    case 4:
      return types::CellValue::select(types::SelectOptionId(types::Ulid(rng())));
    case 5:
      return types::CellValue::reference(
          {types::EntryId(types::Ulid(rng())), types::EntryId(types::Ulid(rng()))});
    case 6:
      return types::CellValue::empty();
    default:
      return types::CellValue::error(types::FormulaError::ref(types::RefKind::Sheet, "Orders"));
  }
}

}  // namespace quorvex::bench
