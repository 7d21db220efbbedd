/*
 * Checks Arrow buffers against a type, a length and a null count, and wraps them as arrays and
 * record batches. Array::make does the checking once, up front, because offset_at and bytes_at
 * index the buffers without any checks of their own. It copies nothing, so the bytes it is given
 * must stay alive while the array is read. Array::owning takes vectors over and keeps them alive
 * itself, but checks nothing. RecordBatch::make then fits finished arrays to a schema and to one
 * common row count.
 */
#include "columnar/arrow/array.hpp"

#include <fmt/format.h>

#include <bit>
#include <string_view>

#include "platform/utf8.hpp"

namespace quorvex::columnar::arrow {

namespace {

static_assert(std::endian::native == std::endian::little,
              "Arrow bodies are read and written as little-endian host integers");

// Bytes needed for `n` bits.
uint64_t bitmap_bytes(int64_t n) { return (static_cast<uint64_t>(n) + 7) / 8; }

// Set bits among the first `n` bits of `bits` (which holds at least bitmap_bytes(n) bytes).
uint64_t count_set_bits(std::span<const uint8_t> bits, int64_t n) {
  const uint64_t full = static_cast<uint64_t>(n) / 8;
  uint64_t count = 0;
  uint64_t i = 0;
  // Whole words first, then the remaining whole bytes. The memcpy allows a buffer that is not
  // aligned to 8 bytes.
  for (; i + 8 <= full; i += 8) {
    uint64_t word;
    std::memcpy(&word, bits.data() + i, 8);
    count += static_cast<uint64_t>(std::popcount(word));
  }
  for (; i < full; ++i) count += static_cast<uint64_t>(std::popcount(bits[i]));
  // The bits past the last row may hold anything, so they are masked off: for n = 13 there is one
  // full byte, and the mask 0x1f keeps the low 5 bits of the next.
  const unsigned tail = static_cast<unsigned>(n % 8);
  if (tail != 0) {
    count +=
        static_cast<uint64_t>(std::popcount(static_cast<uint8_t>(bits[full] & ((1u << tail) - 1))));
  }
  return count;
}

// Copies the offset out because the buffer need not be aligned for Offset. The caller guarantees
// that entry i exists.
template <class Offset>
Offset load_offset(std::span<const uint8_t> offsets, uint64_t i) {
  Offset v;
  std::memcpy(&v, offsets.data() + i * sizeof(Offset), sizeof v);
  return v;
}

// Offsets non-decreasing from a non-negative start, the last one inside `data`, and UTF-8 in
// every valid slot when `utf8`.
template <class Offset>
std::expected<void, ArrowError> check_offsets(int64_t length, std::span<const uint8_t> validity,
                                              bool any_null, std::span<const uint8_t> offsets,
                                              std::span<const uint8_t> data, bool utf8) {
  const uint64_t n = static_cast<uint64_t>(length);
  if (n == 0 && offsets.empty()) return {};  // a writer may send no offsets for no rows
  // n rows need n + 1 offsets, since slot i spans offsets i to i + 1. Dividing the size, not
  // multiplying the row count, cannot overflow.
  if (offsets.size() / sizeof(Offset) < n + 1) {
    return arrow_failure(
        fmt::format("offsets buffer of {} bytes is too short for {} rows", offsets.size(), length));
  }
  Offset prev = load_offset<Offset>(offsets, 0);
  if (prev < 0) return arrow_failure(fmt::format("negative first offset {}", prev));
  // With 7 bytes of data, offsets 0, 3, 3, 7 pass and give slots of 3, 0 and 4 bytes. As prev
  // starts non-negative and next is never below it, the cast to unsigned keeps its value.
  for (uint64_t i = 0; i < n; ++i) {
    const Offset next = load_offset<Offset>(offsets, i + 1);
    if (next < prev) {
      return arrow_failure(fmt::format("offsets decrease at slot {}: {} after {}", i, next, prev));
    }
    if (static_cast<uint64_t>(next) > data.size()) {
      return arrow_failure(
          fmt::format("offset {} at slot {} is past the {} bytes of data", next, i, data.size()));
    }
    // Bits count from the lowest: slot 10 is bit 2 of byte 1. Without nulls the bitmap may be
    // empty and must not be read.
    const bool valid = !any_null || ((validity[i >> 3] >> (i & 7)) & 1);
    if (utf8 && valid) {
      std::string_view text(reinterpret_cast<const char*>(data.data()) + prev,
                            static_cast<size_t>(next - prev));
      // Each slot is checked alone, so an offset that cuts a character in two is refused even if
      // the data as a whole is valid.
      if (!platform::is_valid_utf8(text)) {
        return arrow_failure(fmt::format("slot {} of a text column is not valid UTF-8", i));
      }
    }
    prev = next;
  }
  return {};
}

// Lives on the heap behind a shared pointer, so an array's views stay valid when the array itself
// is moved.
struct OwnedBuffers {
  std::vector<uint8_t> validity;
  std::vector<uint8_t> values;
  std::vector<uint8_t> data;
};

}  // namespace

std::expected<Array, ArrowError> Array::make(DataType type, int64_t length, int64_t null_count,
                                             Bytes validity, Bytes values, Bytes data) {
  return make(std::make_shared<const DataType>(std::move(type)), length, null_count, validity,
              values, data);
}

// Takes a shared type so that many arrays can point at one type object. `shared` must not be null.
std::expected<Array, ArrowError> Array::make(std::shared_ptr<const DataType> shared, int64_t length,
                                             int64_t null_count, Bytes validity, Bytes values,
                                             Bytes data) {
  const DataType& type = *shared;
  const Layout layout = type.layout();
  if (layout == Layout::Unsupported) {
    return arrow_failure(fmt::format("type {} is not supported", type.to_string()));
  }
  if (length < 0) return arrow_failure(fmt::format("negative array length {}", length));
  if (null_count < 0 || null_count > length) {
    return arrow_failure(fmt::format("null count {} outside 0..{}", null_count, length));
  }
  // The bitmap's size is checked before its bits are counted. Ten rows with 7 set bits must come
  // with a null count of 3.
  if (layout != Layout::NoBuffers && null_count > 0) {
    if (validity.size() < bitmap_bytes(length)) {
      return arrow_failure(fmt::format("validity bitmap of {} bytes is too short for {} rows",
                                       validity.size(), length));
    }
    const uint64_t nulls = static_cast<uint64_t>(length) - count_set_bits(validity, length);
    if (nulls != static_cast<uint64_t>(null_count)) {
      return arrow_failure(fmt::format(
          "null count {} disagrees with the validity bitmap ({} nulls)", null_count, nulls));
    }
  }
  // From here on an empty validity view goes with a null count of zero, whatever bitmap was
  // passed.
  if (null_count == 0) validity = {};

  // Each layout checks the buffers it uses and clears those it does not.
  switch (layout) {
    case Layout::NoBuffers:
      validity = {};
      values = {};
      data = {};
      break;
    case Layout::Bits:
      if (values.size() < bitmap_bytes(length)) {
        return arrow_failure(fmt::format("value bitmap of {} bytes is too short for {} rows",
                                         values.size(), length));
      }
      data = {};
      break;
    case Layout::FixedWidth: {
      const uint64_t width = static_cast<uint64_t>(type.value_width());
      // A zero width needs no bytes and would divide by zero. Otherwise 40 bytes at width 8 hold
      // at most 5 rows; dividing avoids an overflowing length times width.
      if (width != 0 && values.size() / width < static_cast<uint64_t>(length)) {
        return arrow_failure(
            fmt::format("values buffer of {} bytes is too short for {} rows of {} bytes",
                        values.size(), length, width));
      }
      data = {};
      break;
    }
    case Layout::Offsets32:
    case Layout::Offsets64: {
      // Other types with offsets, such as binary ones, may hold arbitrary bytes.
      const bool utf8 = type.id == TypeId::Utf8 || type.id == TypeId::LargeUtf8;
      auto ok = layout == Layout::Offsets32
                    ? check_offsets<int32_t>(length, validity, null_count > 0, values, data, utf8)
                    : check_offsets<int64_t>(length, validity, null_count > 0, values, data, utf8);
      if (!ok) return std::unexpected(ok.error());
      break;
    }
    case Layout::Unsupported:
      break;
  }

  Array a;
  a.type_ = std::move(shared);
  a.layout_ = layout;
  a.length_ = length;
  a.null_count_ = null_count;
  a.validity_ = validity;
  a.values_ = values;
  a.data_ = data;
  return a;
}

// The caller vouches for lengths, offsets and null count, as nothing is verified here.
Array Array::owning(DataType type, int64_t length, int64_t null_count,
                    std::vector<uint8_t> validity, std::vector<uint8_t> values,
                    std::vector<uint8_t> data) {
  auto owned = std::make_shared<OwnedBuffers>(
      OwnedBuffers{std::move(validity), std::move(values), std::move(data)});
  Array a;
  // Read the layout before the type is moved away.
  a.layout_ = type.layout();
  a.type_ = std::make_shared<const DataType>(std::move(type));
  a.length_ = length;
  a.null_count_ = null_count;
  if (null_count > 0) a.validity_ = owned->validity;
  a.values_ = owned->values;
  a.data_ = owned->data;
  // Moving the pointer leaves the vectors in place, so the views set above still hold.
  a.owner_ = std::move(owned);
  return a;
}

// Valid for i from 0 to the length inclusive, on a layout with offsets and a non-empty offsets
// buffer.
int64_t Array::offset_at(int64_t i) const {
  if (layout_ == Layout::Offsets64) return load<int64_t>(values_.data() + i * 8);
  return load<int32_t>(values_.data() + i * 4);
}

// The slot's bytes as a view, not a copy; i must be below the length. It does not consult
// validity, so callers test for null themselves.
Array::Bytes Array::bytes_at(int64_t i) const {
  if (values_.empty()) return {};  // no rows: no offsets
  const int64_t begin = offset_at(i);
  const int64_t end = offset_at(i + 1);
  return data_.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::expected<RecordBatch, ArrowError> RecordBatch::make(std::shared_ptr<const Schema> schema,
                                                         std::vector<Array> columns,
                                                         std::optional<int64_t> num_rows) {
  // Without columns the row count cannot be derived, so it must be given.
  if (!num_rows && columns.empty()) {
    return arrow_failure("a record batch needs a row count or at least one column");
  }
  // The loop below indexes the schema's fields by column number and relies on this.
  if (columns.size() != schema->fields.size()) {
    return arrow_failure(
        fmt::format("a record batch of {} columns does not fit a schema of {} fields",
                    columns.size(), schema->fields.size()));
  }
  const int64_t rows = num_rows ? *num_rows : columns.front().length();
  if (rows < 0) return arrow_failure(fmt::format("negative row count {}", rows));
  for (size_t i = 0; i < columns.size(); ++i) {
    const Field& field = schema->fields[i];
    const Array& column = columns[i];
    // A reader's arrays share the schema's own type objects: no need to compare them.
    if (&column.type() != &field.type && !(column.type() == field.type)) {
      return arrow_failure(fmt::format("column {} has type {} where the schema has {}", i,
                                       column.type().to_string(), field.type.to_string()));
    }
    if (column.length() != rows) {
      return arrow_failure(
          fmt::format("column {} has {} rows where the batch has {}", i, column.length(), rows));
    }
    // The null count decides here, so the bitmap is not scanned again.
    if (!field.nullable && column.null_count() > 0) {
      return arrow_failure(fmt::format("column {} (\"{}\") is not nullable but holds {} nulls", i,
                                       field.name, column.null_count()));
    }
  }
  RecordBatch b;
  b.schema_ = std::move(schema);
  b.columns_ = std::move(columns);
  b.num_rows_ = rows;
  return b;
}

}  // namespace quorvex::columnar::arrow
