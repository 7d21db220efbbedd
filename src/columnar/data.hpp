// `ColumnData`: the Arrow side of one column of one chunk. A snapshot writer appends a column's
// cells row by row and finishes the builder into an Arrow array; a snapshot reader rebuilds column
// data from an array read out of a stream and reads its cells back one row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "columnar/arrow/array.hpp"
#include "columnar/conversion.hpp"
#include "columnar/error.hpp"
#include "columnar/kind.hpp"
#include "types/value.hpp"

namespace quorvex::columnar {

class ColumnData {
 public:
  // Room reserved by a new builder: values, and value bytes for `Text` and `Encoded`.
  static constexpr size_t kInitialCapacity = 1024;
  // Arrow decimals carry at most 38 digits; a larger declared scale has no Arrow type.
  static constexpr int kMaxArrowScale = 38;
  // 32-bit offsets reach this many value bytes.
  static constexpr size_t kMaxValueBytes = 2'147'483'647;

  // Empty column data of the kind. Fails (`Arrow`) for a `Decimal` declared scale above 38.
  static std::expected<ColumnData, ColumnError> create(ColumnKind kind);

  // Rebuilds column data of `kind` from an array: the array must be of the kind's Arrow class
  // (precision, scale and time zone are not consulted); each element is converted under the
  // kind's rules and appended. The first failing row ends it.
  static std::expected<ColumnData, ColumnError> from_array(ColumnKind kind,
                                                           const arrow::Array& array);

  // Whether an array can hold a column of `kind`: the kind's Arrow class (precision, scale and
  // time zone are not consulted) and a declared decimal scale of at most 38; `Arrow` otherwise.
  static std::expected<void, ColumnError> check_array(ColumnKind kind, const arrow::Array& array);

  // The Arrow type the kind's arrays have: Boolean, Decimal128(38, scale), Timestamp(us, no
  // zone), Utf8 or Binary.
  static arrow::DataType arrow_type(ColumnKind kind);

  // Appends one row: the empty cell as a null row, any other cell converted by the kind's rules
  // (an `Encoded` column takes every cell; the others refuse foreign cells, formula errors
  // included). On failure nothing is appended.
  std::expected<void, ColumnError> append(const types::CellValue& cell);

  // Appends one row holding a value already in its held form, which the caller has checked as
  // `append` checks a cell's (`reads_back`); only the value-data limit can refuse it.
  std::expected<void, ColumnError> append_held(const HeldValue& held);

  // The cell of `row`: none past the end, the empty cell for a null row (and for a held value
  // that no longer reads: a timestamp outside the dates, bytes that do not decode).
  std::optional<types::CellValue> value_at(size_t row) const;

  // The array of everything appended; the column data is consumed.
  arrow::Array finish_to_array() &&;

  ColumnKind kind() const { return kind_; }
  size_t len() const { return len_; }
  size_t null_count() const { return null_count_; }

 private:
  ColumnData(ColumnKind kind, size_t values, size_t bytes);
  bool is_valid(size_t row) const { return (validity_[row >> 3] >> (row & 7)) & 1; }
  void push_validity(bool valid);

  ColumnKind kind_;
  size_t len_ = 0;
  size_t null_count_ = 0;
  std::vector<uint8_t> validity_;  // bit-packed, one bit per row
  std::vector<uint8_t> values_;    // Bool: bits; Decimal: 16 bytes; Timestamp: 8; varlen: offsets
  std::vector<uint8_t> data_;      // Text, Encoded: the value bytes
};

}  // namespace quorvex::columnar
