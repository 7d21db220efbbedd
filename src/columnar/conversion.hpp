// What each `ColumnKind` accepts and how a cell is converted to the value a column holds and
// back: numbers rescaled to the column's effective scale (half away from zero), dates as
// microseconds rounded toward the past, texts as their UTF-8 bytes, anything else in an
// `Encoded` column as its compact-binary form. Shared by the Arrow column data and the column
// storage so that both hold exactly the same values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "columnar/arrow/types.hpp"
#include "columnar/error.hpp"
#include "columnar/kind.hpp"
#include "platform/compact.hpp"
#include "types/value.hpp"

namespace quorvex::columnar {

using arrow::Int128;

// The bytes a `Text` or `Encoded` column holds for one cell.
class HeldBytes {
 public:
  // Borrows the text: the cell must outlive this value.
  static HeldBytes borrowed(std::string_view text) { return HeldBytes(text, {}); }
  static HeldBytes owned(std::vector<uint8_t> bytes) { return HeldBytes({}, std::move(bytes)); }

  std::span<const uint8_t> bytes() const {
    if (!owned_.empty()) return owned_;
    return {reinterpret_cast<const uint8_t*>(text_.data()), text_.size()};
  }

 private:
  HeldBytes(std::string_view text, std::vector<uint8_t> owned)
      : text_(text), owned_(std::move(owned)) {}
  std::string_view text_;
  std::vector<uint8_t> owned_;
};

// A held value by storage form: bool (`Bool`), 128-bit decimal (`Decimal`), microseconds
// (`Timestamp`), bytes (`Text`, `Encoded`).
using HeldValue = std::variant<bool, Int128, int64_t, HeldBytes>;

// Converts a non-empty cell for a column of `kind`. Refusals: `TypeMismatch` with the kind's
// name and the cell's kind name; `Arrow` "decimal {} cannot be rescaled to scale {} without
// overflow"; `Arrow` "encode cell: {}". An `Encoded` column takes every cell, formula errors
// included; other kinds refuse a formula error like any other foreign cell.
std::expected<HeldValue, ColumnError> to_held(ColumnKind kind, const types::CellValue& cell);

// Whether a held value of the kind reads back as a cell (as `held_to_number`, `micros_to_date`,
// `text_cell` and `decode_cell` read it) rather than as the empty cell.
bool reads_back(ColumnKind kind, const HeldValue& held);

// The cell as a column of `kind` would read it back after storing it: numbers rescaled to the
// effective scale, dates cut to whole microseconds, every other accepted cell unchanged. The
// empty cell and a formula error are accepted by every kind. Refuses what `to_held` refuses
// (an `Encoded` column's own encoding is not tried here).
std::expected<types::CellValue, ColumnError> stored_form(ColumnKind kind,
                                                         const types::CellValue& cell);

// Number to held decimal at the kind's effective scale.
std::expected<Int128, ColumnError> number_to_held(const platform::Decimal& number, ColumnKind kind);
// Held decimal to number at the kind's effective scale, trailing zeros kept. None when the
// effective scale is above 28 or the magnitude is 2^96 or more (no exact decimal holds it).
std::optional<platform::Decimal> held_to_number(Int128 held, ColumnKind kind);

// Date to microseconds since the epoch, rounded toward the past.
inline int64_t date_to_micros(const types::DateTime& date) { return date.unix_micros(); }
// Microseconds to a date by floor division; none outside the range of dates.
std::optional<types::DateTime> micros_to_date(int64_t micros);

// Held bytes back to a cell: a text cell only for valid UTF-8.
std::optional<types::CellValue> text_cell(std::span<const uint8_t> bytes);
// The cell a compact-binary form holds (bytes after the cell are ignored).
platform::compact::Result<types::CellValue> decode_cell(std::span<const uint8_t> bytes);

// The signed decimal digits of a 128-bit value.
std::string int128_to_string(Int128 value);

}  // namespace quorvex::columnar
