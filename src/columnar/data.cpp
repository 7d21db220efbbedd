/*
 * Builds one column in Arrow's buffer layout and reads cells back from it. Each append writes to
 * the value buffers first and then records the row in the validity bitmap, which also advances the
 * row count that the bit positions depend on. Null rows take a slot in the value buffer too, so a
 * row number alone locates its value. Arrays coming in are turned into cells and sent through the
 * same append path, so both sources end up in the same stored form. Finishing moves the buffers
 * out into an Arrow array.
 */
#include "columnar/data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "columnar/arrow/wire.hpp"
#include "columnar/conversion.hpp"

namespace quorvex::columnar {

using types::CellValue;
using Tag = ColumnKind::Tag;

namespace {

// Bits fill each byte from the lowest up, as Arrow lays them out. `index` must equal the number of
// bits already pushed, because the bit goes into the last byte: index 10 sets bit 2 of the second
// byte.
void push_bit(std::vector<uint8_t>& bits, size_t index, bool value) {
  if (index % 8 == 0) bits.push_back(0);
  if (value) bits.back() |= static_cast<uint8_t>(1u << (index % 8));
}

// Does no bounds check: the caller must make sure that `sizeof(T)` bytes exist from `at` on.
template <class T>
T load(const std::vector<uint8_t>& in, size_t at) {
  return arrow::load_le<T>(in.data() + at);
}

// Bytes per row in `values_`. For `Text` and `Encoded` this is the width of an offset, not of the
// value; `Bool` gives 0 because its rows are single bits and are sized separately.
size_t value_width(Tag tag) {
  switch (tag) {
    case Tag::Decimal:
      return 16;
    case Tag::Timestamp:
      return 8;
    case Tag::Text:
    case Tag::Encoded:
      return 4;
    case Tag::Bool:
      return 0;
  }
  return 0;
}

std::expected<void, ColumnError> check_scale(ColumnKind kind) {
  // Tests the declared scale, the one `arrow_type` puts into the array's type; the conversions
  // work with the effective scale.
  if (kind.tag() == Tag::Decimal && kind.scale() > ColumnData::kMaxArrowScale) {
    return std::unexpected(ColumnError::arrow(
        fmt::format("decimal scale {} is greater than the maximum {}",
                    static_cast<int>(kind.scale()), ColumnData::kMaxArrowScale)));
  }
  return {};
}

// The message when an array is not of the kind's class.
const char* wrong_class_message(Tag tag) {
  switch (tag) {
    case Tag::Bool:
      return "expected BooleanArray";
    case Tag::Decimal:
      return "expected Decimal128Array for decimal column";
    case Tag::Timestamp:
      return "expected TimestampMicrosecondArray";
    case Tag::Text:
      return "expected StringArray for text";
    case Tag::Encoded:
      return "expected BinaryArray for encoded";
  }
  return "";
}

bool has_class(Tag tag, const arrow::DataType& t) {
  using arrow::TypeId;
  // A dictionary-encoded array holds indices where the readers expect values, so it is refused
  // even when its type id matches.
  if (t.dictionary_encoded || t.has_children) return false;
  switch (tag) {
    case Tag::Bool:
      return t.id == TypeId::Bool;
    case Tag::Decimal:
      return t.id == TypeId::Decimal && t.bit_width == 128;
    // The unit has to match because the raw integers are taken as microseconds: a count of seconds
    // would be read as a time a million times too close to the epoch.
    case Tag::Timestamp:
      return t.id == TypeId::Timestamp &&
             t.unit == static_cast<uint8_t>(arrow::TimeUnit::Microsecond);
    case Tag::Text:
      return t.id == TypeId::Utf8;
    case Tag::Encoded:
      return t.id == TypeId::Binary;
  }
  return false;
}

}  // namespace

ColumnData::ColumnData(ColumnKind kind, size_t values, size_t bytes) : kind_(kind) {
  validity_.reserve((values + 7) / 8);
  const size_t width = value_width(kind.tag());
  if (kind.tag() == Tag::Bool) {
    values_.reserve((values + 7) / 8);
  } else if (kind.tag() == Tag::Text || kind.tag() == Tag::Encoded) {
    values_.reserve((values + 1) * width);
    // The offsets start with a 0, so n rows have n + 1 of them and row r spans offset r to offset
    // r + 1. `value_at` relies on this for the first row.
    arrow::append_le<int32_t>(values_, 0);
    data_.reserve(bytes);
  } else {
    values_.reserve(values * width);
  }
}

std::expected<ColumnData, ColumnError> ColumnData::create(ColumnKind kind) {
  if (auto ok = check_scale(kind); !ok) return std::unexpected(ok.error());
  return ColumnData(kind, kInitialCapacity, kInitialCapacity);
}

arrow::DataType ColumnData::arrow_type(ColumnKind kind) {
  switch (kind.tag()) {
    case Tag::Bool:
      return arrow::DataType::boolean();
    case Tag::Decimal:
      return arrow::DataType::decimal(38, kind.scale());
    case Tag::Timestamp:
      return arrow::DataType::timestamp(arrow::TimeUnit::Microsecond);
    case Tag::Text:
      return arrow::DataType::utf8();
    case Tag::Encoded:
      return arrow::DataType::binary();
  }
  return arrow::DataType::binary();
}

// Completes a row and must come last: `push_bit` on `values_` needs `len_` to be still the index
// of the row being written.
void ColumnData::push_validity(bool valid) {
  push_bit(validity_, len_, valid);
  if (!valid) ++null_count_;
  ++len_;
}

std::expected<void, ColumnError> ColumnData::append(const CellValue& cell) {
  const Tag tag = kind_.tag();
  // Handled before `to_held`, which expects a non-empty cell. This also makes an empty cell a null
  // row in an `Encoded` column rather than an encoded value.
  if (cell.kind() == types::CellKind::Empty) {
    switch (tag) {
      case Tag::Bool:
        push_bit(values_, len_, false);
        break;
      case Tag::Decimal:
        arrow::append_le<Int128>(values_, 0);
        break;
      case Tag::Timestamp:
        arrow::append_le<int64_t>(values_, 0);
        break;
      case Tag::Text:
      case Tag::Encoded:
        // Repeats the current end, giving the null row a length of zero: with 5 value bytes so
        // far, both of its offsets are 5.
        arrow::append_le<int32_t>(values_, static_cast<int32_t>(data_.size()));
        break;
    }
    push_validity(false);
    return {};
  }
  // For `Text` the held value borrows from `cell`, which stays alive until `append_held` has
  // copied the bytes.
  auto held = to_held(kind_, cell);
  if (!held) return std::unexpected(held.error());
  return append_held(*held);
}

std::expected<void, ColumnError> ColumnData::append_held(const HeldValue& held) {
  switch (kind_.tag()) {
    case Tag::Bool:
      push_bit(values_, len_, std::get<bool>(held));
      break;
    case Tag::Decimal:
      arrow::append_le<Int128>(values_, std::get<Int128>(held));
      break;
    case Tag::Timestamp:
      arrow::append_le<int64_t>(values_, std::get<int64_t>(held));
      break;
    case Tag::Text:
    case Tag::Encoded: {
      const auto bytes = std::get<HeldBytes>(held).bytes();
      // `data_` never grows past the limit, so the subtraction cannot wrap, whereas adding the two
      // sizes could. The test comes before any write, so a refused row leaves the buffers and
      // counts as they were.
      if (bytes.size() > kMaxValueBytes - data_.size()) {
        return std::unexpected(ColumnError::arrow(fmt::format(
            "value data of a {} column would pass {} bytes", kind_.type_name(), kMaxValueBytes)));
      }
      data_.insert(data_.end(), bytes.begin(), bytes.end());
      // Written after the bytes because it records where they end: two bytes added after three
      // give offset 5, and the row spans 3 to 5.
      arrow::append_le<int32_t>(values_, static_cast<int32_t>(data_.size()));
      break;
    }
  }
  push_validity(true);
  return {};
}

std::optional<CellValue> ColumnData::value_at(size_t row) const {
  if (row >= len_) return std::nullopt;
  // Must precede the reads below, since a null row's slot holds only a filler such as 0 or false.
  if (!is_valid(row)) return CellValue::empty();
  switch (kind_.tag()) {
    case Tag::Bool:
      // Undoes `push_bit`: row 10 is bit 2 of byte 1.
      return CellValue::boolean((values_[row >> 3] >> (row & 7)) & 1);
    case Tag::Decimal: {
      // Appended values always lie within the exact-decimal limits (they came from numbers).
      auto number = held_to_number(load<Int128>(values_, row * 16), kind_);
      if (!number) return CellValue::empty();
      return CellValue::number(*number);
    }
    case Tag::Timestamp: {
      auto date = micros_to_date(load<int64_t>(values_, row * 8));
      if (!date) return CellValue::empty();
      return CellValue::date(*date);
    }
    case Tag::Text:
    case Tag::Encoded: {
      const auto begin = static_cast<size_t>(load<int32_t>(values_, row * 4));
      const auto end = static_cast<size_t>(load<int32_t>(values_, row * 4 + 4));
      std::span<const uint8_t> bytes(data_.data() + begin, end - begin);
      if (kind_.tag() == Tag::Text) {
        auto text = text_cell(bytes);
        return text ? std::move(*text) : CellValue::empty();
      }
      auto cell = decode_cell(bytes);
      return cell ? std::move(*cell) : CellValue::empty();
    }
  }
  return CellValue::empty();
}

// The buffers are moved out while `len_` stays as it was, so the object must not be read
// afterwards.
arrow::Array ColumnData::finish_to_array() && {
  const auto rows = static_cast<int64_t>(len_);
  const auto nulls = static_cast<int64_t>(null_count_);
  // Arrow lets an array without nulls leave out its validity bitmap.
  if (null_count_ == 0) validity_.clear();
  return arrow::Array::owning(arrow_type(kind_), rows, nulls, std::move(validity_),
                              std::move(values_), std::move(data_));
}

std::expected<void, ColumnError> ColumnData::check_array(ColumnKind kind,
                                                         const arrow::Array& array) {
  // Checked first, so a scale that is too large is reported even when the array's class is wrong
  // as well.
  if (auto ok = check_scale(kind); !ok) return ok;
  if (!has_class(kind.tag(), array.type())) {
    return std::unexpected(ColumnError::arrow(wrong_class_message(kind.tag())));
  }
  return {};
}

std::expected<ColumnData, ColumnError> ColumnData::from_array(ColumnKind kind,
                                                              const arrow::Array& array) {
  if (auto ok = check_array(kind, array); !ok) return std::unexpected(ok.error());
  const Tag tag = kind.tag();
  // Reserve no more than the array holds, so that many small arrays cannot reserve much.
  const auto rows = static_cast<size_t>(array.length());
  ColumnData out(kind, std::min(kInitialCapacity, rows),
                 std::min(kInitialCapacity, array.data().size()));
  for (int64_t i = 0; i < array.length(); ++i) {
    if (!array.is_valid(i)) {
      if (auto ok = out.append(CellValue::empty()); !ok) return std::unexpected(ok.error());
      continue;
    }
    CellValue cell;
    switch (tag) {
      case Tag::Bool:
        cell = CellValue::boolean(array.bool_at(i));
        break;
      case Tag::Decimal: {
        const Int128 held = array.int128_at(i);
        // Here an unrepresentable value is an error, while `value_at` would show it as an empty
        // cell. A value that passes is rescaled to the scale it already has: 150 at scale 2
        // becomes 1.50 and is held as 150 again.
        auto number = held_to_number(held, kind);
        if (!number) {
          return std::unexpected(ColumnError::arrow(
              fmt::format("decimal {} at scale {} is outside the exact decimal range",
                          int128_to_string(held), kind.effective_scale())));
        }
        cell = CellValue::number(*number);
        break;
      }
      case Tag::Timestamp: {
        const int64_t micros = array.int64_at(i);
        auto date = micros_to_date(micros);
        if (!date) {
          return std::unexpected(
              ColumnError::arrow(fmt::format("invalid timestamp micros {}", micros)));
        }
        cell = CellValue::date(*date);
        break;
      }
      case Tag::Text: {
        const auto bytes = array.bytes_at(i);
        cell =
            CellValue::text(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        break;
      }
      case Tag::Encoded: {
        // The decoded cell is encoded anew by `append`, so the array's bytes are not copied as
        // they stand. A row that decodes to the empty cell becomes a null row.
        auto decoded = decode_cell(array.bytes_at(i));
        if (!decoded) {
          return std::unexpected(
              ColumnError::arrow("decode encoded cell: " + decoded.error().message()));
        }
        cell = std::move(*decoded);
        break;
      }
    }
    // A failure drops `out` with the rows gathered so far, so the caller gets either the whole
    // column or an error.
    if (auto ok = out.append(cell); !ok) return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace quorvex::columnar
