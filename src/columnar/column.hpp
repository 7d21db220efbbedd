// `Column`: the in-memory storage of one column of one chunk. Cells are held in a typed form per
// `ColumnKind` with one validity byte per row; formula errors are kept beside the typed values in
// a map by row. Text and encoded columns keep their bytes in a byte pool, one slot per row
// (Bytes) or one dictionary code per row (Dict), chosen by `choose_encoding` when a chunk is
// sealed. A column is reached only through its chunk and has no locking of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "columnar/arrow/array.hpp"
#include "columnar/conversion.hpp"
#include "columnar/error.hpp"
#include "columnar/kind.hpp"
#include "columnar/pool.hpp"
#include "types/formula_error.hpp"
#include "types/value.hpp"

namespace quorvex::columnar {

class Column {
 public:
  enum class Encoding : uint8_t {
    Fixed,  // bools, decimals or microseconds: no pool
    Bytes,  // one pool slot per row
    Dict,   // one dictionary code per row
  };
  // Row indexes are 32-bit.
  static constexpr uint64_t kMaxRows = uint64_t{1} << 32;

  // An empty column; text and encoded columns start in the Bytes encoding with an empty pool.
  explicit Column(ColumnKind kind);
  Column(Column&&) = default;
  Column& operator=(Column&&) = default;

  // A column of `rows` rows loaded from an Arrow array (refused as `ColumnData::check_array`
  // refuses it): row r holds element r, the empty cell for a null element and for rows past the
  // array's end; then each of `errors` (row, error), in order, replaces its row's cell (rows at
  // or past `rows` are ignored). Values are checked and held exactly as building a `ColumnData`
  // from the array and pushing its cells would, with the same first refusal (every element is
  // checked, also past `rows`), but without a cell per value except in an `Encoded` column.
  // Text and encoded values are placed in the Bytes encoding, or, with `sealed`, in the encoding
  // `choose_encoding` would pick (the column then equals one loaded unsealed and re-encoded).
  static std::expected<Column, ColumnError> from_array(
      ColumnKind kind, const arrow::Array& array, uint64_t rows,
      std::span<const std::pair<uint32_t, types::FormulaError>> errors, bool sealed = false);

  // Appends one row and returns its index. The empty cell and a formula error (kept in the error
  // map) are stored as the zero value with validity 0; any other cell must be accepted by the
  // kind. On failure nothing is appended.
  std::expected<uint32_t, ColumnError> push(const types::CellValue& cell);

  // Removes the last row (its formula error included); a replaced value's bytes stay in the pool.
  // Lets a caller take back a row whose sibling columns refused theirs. No row: nothing.
  void pop_back();

  // Overwrites one row in place (`RowOutOfBounds` past the end). A replaced text or encoded value
  // keeps its bytes in the pool until the next `choose_encoding`. On failure nothing changes.
  std::expected<void, ColumnError> set(uint64_t row, const types::CellValue& cell);

  // The cell of `row`: none past the end; the row's formula error; the empty cell for validity 0
  // and for a held value that no longer reads (a timestamp outside the dates, text bytes that are
  // not UTF-8, encoded bytes that do not decode).
  std::optional<types::CellValue> get(uint64_t row) const;

  // Re-encodes a text or encoded column into a fresh pool: Dict when at most 87 of every 100
  // present values are distinct, Bytes otherwise. Every row reads back the same cell.
  void choose_encoding();

  // The held value of a row whose validity is 1 (`row` below len()), read without a cell; held
  // bytes are borrowed from the pool and valid until the column next changes.
  HeldValue held_at(size_t row) const;

  ColumnKind kind() const { return kind_; }
  size_t len() const { return validity_.size(); }
  Encoding encoding() const;
  // 1 when the row holds a typed value; `row` must be below len().
  uint8_t validity(size_t row) const { return validity_[row]; }
  // Rows with a formula error.
  size_t error_count() const { return errors_.size(); }
  // Pool bytes ever appended (0 for fixed-width kinds), for size estimates.
  uint64_t pool_bytes() const;
  // Slots (Bytes) or codes (Dict) held, one per row; 0 for fixed-width kinds.
  size_t slot_count() const;
  // Distinct values in the dictionary; 0 unless Dict.
  size_t dict_size() const;
  // The row's dictionary code (Dict) or pool slot (Bytes); `row` below len().
  uint32_t code_at(size_t row) const;
  PoolSlot slot_at(size_t row) const;

 private:
  struct Dict {
    std::vector<uint32_t> codes;
    DictPool dict;
  };
  struct Varlen {
    BytePool pool;
    std::variant<std::vector<PoolSlot>, Dict> rows;
  };
  using Storage = std::variant<std::vector<uint8_t>,  // Bool: 1 or 0
                               std::vector<Int128>,   // Decimal
                               std::vector<int64_t>,  // Timestamp
                               Varlen>;               // Text, Encoded

  // Places a held value's bytes by the current encoding; the row's slot or code.
  std::expected<std::variant<PoolSlot, uint32_t>, ColumnError> place(Varlen& v,
                                                                     const HeldBytes& bytes);
  // A text or encoded column's rows (`held[r]`, where validity is 1) placed in row order in
  // the empty pool: by `choose_encoding`'s rule when `sealed`, else in the Bytes encoding.
  std::expected<void, ColumnError> place_rows(std::span<const std::string_view> held,
                                              bool sealed);
  void push_zero();
  void write_zero(size_t row);
  std::expected<void, ColumnError> write_held(std::optional<size_t> row, const HeldValue& held);
  std::span<const uint8_t> bytes_at(const Varlen& v, size_t row) const;

  ColumnKind kind_;
  std::vector<uint8_t> validity_;
  Storage storage_;
  std::unordered_map<uint32_t, types::FormulaError> errors_;
};

}  // namespace quorvex::columnar
