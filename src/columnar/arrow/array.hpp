// Arrow arrays of the flat layouts and record batches, as the IPC reader yields them and the
// writer takes them. An array either owns its buffers or borrows them from bytes the caller keeps
// alive (the reader's input); it is a cheap value to copy either way.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/arrow/types.hpp"

namespace quorvex::columnar::arrow {

class Array {
 public:
  using Bytes = std::span<const uint8_t>;

  // Checks the buffers against the type and `length` as an untrusted reader must: null count in
  // range and equal to the bitmap's zero bits, every buffer long enough, offsets non-decreasing
  // and inside the data, UTF-8 in every valid slot of a Utf8 or LargeUtf8 array. The array
  // borrows the buffers: they must outlive it and every copy of it. When `null_count` is 0 the
  // validity buffer is ignored. Unsupported layouts are refused.
  static std::expected<Array, ArrowError> make(DataType type, int64_t length, int64_t null_count,
                                               Bytes validity, Bytes values, Bytes data = {});
  // The same with a type shared by many arrays (a reader's field types: a type's texts are held
  // once per stream, not once per batch).
  static std::expected<Array, ArrowError> make(std::shared_ptr<const DataType> type, int64_t length,
                                               int64_t null_count, Bytes validity, Bytes values,
                                               Bytes data = {});

  // An array that owns its buffers. The caller guarantees what `make` would check (builders of
  // this library do); it is not checked again. `validity` may be empty when `null_count` is 0.
  static Array owning(DataType type, int64_t length, int64_t null_count,
                      std::vector<uint8_t> validity, std::vector<uint8_t> values,
                      std::vector<uint8_t> data = {});

  const DataType& type() const { return *type_; }
  int64_t length() const { return length_; }
  int64_t null_count() const { return null_count_; }

  // Raw buffers in IPC order (data only for the offsets layouts). `validity` is empty when the
  // array has no nulls.
  Bytes validity() const { return validity_; }
  Bytes values() const { return values_; }
  Bytes data() const { return data_; }

  // Slot accessors; `i` must be below length(). Values under a null slot are unspecified.
  bool is_valid(int64_t i) const {
    if (layout_ == Layout::NoBuffers) return false;
    return null_count_ == 0 || bit(validity_, i);
  }
  bool bool_at(int64_t i) const { return bit(values_, i); }
  int64_t int64_at(int64_t i) const { return load<int64_t>(values_.data() + i * 8); }
  Int128 int128_at(int64_t i) const { return load<Int128>(values_.data() + i * 16); }
  // A Binary, Utf8, LargeBinary or LargeUtf8 slot's bytes.
  Bytes bytes_at(int64_t i) const;

 private:
  static bool bit(Bytes bits, int64_t i) {
    return (bits[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1;
  }
  template <class T>
  static T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);  // buffers need not be aligned
    return v;
  }
  int64_t offset_at(int64_t i) const;

  std::shared_ptr<const DataType> type_;
  Layout layout_ = Layout::NoBuffers;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
  Bytes validity_;
  Bytes values_;
  Bytes data_;
  std::shared_ptr<const void> owner_;  // null for borrowed buffers
};

class RecordBatch {
 public:
  // Columns must match the schema's fields in number and type, have one length, and hold no nulls
  // in a field declared not nullable. The row count is the columns' length, or `num_rows` when
  // given (required when there are no columns).
  static std::expected<RecordBatch, ArrowError> make(std::shared_ptr<const Schema> schema,
                                                     std::vector<Array> columns,
                                                     std::optional<int64_t> num_rows = {});

  const Schema& schema() const { return *schema_; }
  const std::shared_ptr<const Schema>& schema_ptr() const { return schema_; }
  int64_t num_rows() const { return num_rows_; }
  size_t num_columns() const { return columns_.size(); }
  const Array& column(size_t i) const { return columns_[i]; }

 private:
  std::shared_ptr<const Schema> schema_;
  std::vector<Array> columns_;
  int64_t num_rows_ = 0;
};

}  // namespace quorvex::columnar::arrow
