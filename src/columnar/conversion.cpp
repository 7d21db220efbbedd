/*
 * Converts cells to the values a column stores and back, with no state kept between calls. The
 * column kind picks the branch in each direction and also fixes which alternative of the held
 * variant is filled, so a held value only makes sense together with its kind. Going in, a cell
 * that does not fit gives an error; coming back, an unreadable value gives an empty result and the
 * caller decides what that means. `stored_form` chains both directions for numbers and dates to
 * show what storing would leave of a cell.
 */
#include "columnar/conversion.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "columnar/pool.hpp"
#include "platform/utf8.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar {

using platform::Decimal;
using platform::Uint128;
using types::CellKind;
using types::CellValue;

namespace {

ColumnError mismatch(ColumnKind kind, const CellValue& cell) {
  return ColumnError::type_mismatch(std::string(kind.type_name()),
                                    std::string(types::cell_kind_name(cell.kind())));
}

}  // namespace

std::expected<Int128, ColumnError> number_to_held(const Decimal& number, ColumnKind kind) {
  const uint32_t target = kind.effective_scale();
  const Decimal scaled = number.rescaled(target);
  // A result that missed the target scale is the sign that the number did not fit. Holding its
  // mantissa anyway would shift the value by a power of ten.
  if (scaled.scale() != target) {
    return std::unexpected(ColumnError::arrow(
        fmt::format("decimal {} cannot be rescaled to scale {} without overflow", number, target)));
  }
  const auto magnitude = static_cast<Int128>(scaled.mantissa());  // below 2^96
  // The mantissa carries no sign, so it is put back here: -1.5 at effective scale 2 has mantissa
  // 150 and is held as -150.
  return scaled.is_negative() ? -magnitude : magnitude;
}

std::optional<Decimal> held_to_number(Int128 held, ColumnKind kind) {
  const uint32_t scale = kind.effective_scale();
  if (scale > Decimal::kMaxScale) return std::nullopt;
  const bool negative = held < 0;
  // Negating in unsigned arithmetic keeps the most negative value defined.
  const Uint128 magnitude =
      negative ? Uint128{0} - static_cast<Uint128>(held) : static_cast<Uint128>(held);
  if (magnitude > Decimal::kMaxMantissa) return std::nullopt;
  auto d = Decimal::from_parts(magnitude, negative, scale);
  if (!d) return std::nullopt;
  return *d;
}

std::optional<types::DateTime> micros_to_date(int64_t micros) {
  auto t = types::DateTime::from_unix_micros(micros);
  if (!t) return std::nullopt;
  return *t;
}

std::expected<HeldValue, ColumnError> to_held(ColumnKind kind, const CellValue& cell) {
  using Tag = ColumnKind::Tag;
  switch (kind.tag()) {
    case Tag::Bool:
      if (const bool* b = cell.get_if<bool>()) return HeldValue(*b);
      return std::unexpected(mismatch(kind, cell));
    case Tag::Decimal:
      if (const Decimal* d = cell.get_if<Decimal>()) {
        auto held = number_to_held(*d, kind);
        if (!held) return std::unexpected(held.error());
        return HeldValue(*held);
      }
      return std::unexpected(mismatch(kind, cell));
    case Tag::Timestamp:
      if (const auto* t = cell.get_if<types::DateTime>()) return HeldValue(date_to_micros(*t));
      return std::unexpected(mismatch(kind, cell));
    case Tag::Text:
      // The result points into the cell's own string, so the cell must stay alive and unchanged
      // until the held value has been used. The `Encoded` branch hands over a buffer of its own
      // instead.
      if (const auto* s = cell.get_if<std::string>()) return HeldValue(HeldBytes::borrowed(*s));
      return std::unexpected(mismatch(kind, cell));
    case Tag::Encoded: {
      auto bytes = types::write_compact_cell(cell);
      if (!bytes) {
        return std::unexpected(ColumnError::arrow("encode cell: " + bytes.error().message()));
      }
      return HeldValue(HeldBytes::owned(std::move(*bytes)));
    }
  }
  return std::unexpected(mismatch(kind, cell));
}

// The held value must have been made for the same kind: `std::get` throws
// `std::bad_variant_access` on any other alternative.
bool reads_back(ColumnKind kind, const HeldValue& held) {
  using Tag = ColumnKind::Tag;
  switch (kind.tag()) {
    case Tag::Bool:
      return true;
    case Tag::Decimal:
      return held_to_number(std::get<Int128>(held), kind).has_value();
    case Tag::Timestamp:
      return micros_to_date(std::get<int64_t>(held)).has_value();
    case Tag::Text:
      return platform::is_valid_utf8(as_view(std::get<HeldBytes>(held).bytes()));
    case Tag::Encoded:
      return decode_cell(std::get<HeldBytes>(held).bytes()).has_value();
  }
  return false;
}

std::expected<CellValue, ColumnError> stored_form(ColumnKind kind, const CellValue& cell) {
  using Tag = ColumnKind::Tag;
  const CellKind k = cell.kind();
  // These leave before the switch because its branches would refuse an empty cell or an error as a
  // mismatch.
  if (k == CellKind::Empty || k == CellKind::Error || kind.tag() == Tag::Encoded) return cell;
  switch (kind.tag()) {
    case Tag::Decimal: {
      const Decimal* d = cell.get_if<Decimal>();
      if (d == nullptr) return std::unexpected(mismatch(kind, cell));
      // Goes to the held integer and back: at effective scale 2, 1.237 is held as 124 and returns
      // as 1.24.
      auto held = number_to_held(*d, kind);
      if (!held) return std::unexpected(held.error());
      auto back = held_to_number(*held, kind);
      if (!back) return cell;  // a scale above 28 has no exact decimal; the cell is as close
      return CellValue::number(*back);
    }
    case Tag::Timestamp: {
      const auto* t = cell.get_if<types::DateTime>();
      if (t == nullptr) return std::unexpected(mismatch(kind, cell));
      auto back = micros_to_date(date_to_micros(*t));
      if (!back) return cell;
      return CellValue::date(*back);
    }
    case Tag::Bool:
      if (k != CellKind::Bool) return std::unexpected(mismatch(kind, cell));
      return cell;
    // Only `Text` gets here, since `Encoded` has already returned above.
    default:
      if (k != CellKind::Text) return std::unexpected(mismatch(kind, cell));
      return cell;
  }
}

std::optional<CellValue> text_cell(std::span<const uint8_t> bytes) {
  const std::string_view text = as_view(bytes);
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  return CellValue::text(std::string(text));
}

platform::compact::Result<CellValue> decode_cell(std::span<const uint8_t> bytes) {
  platform::compact::Reader r(bytes);
  return types::read_compact_cell(r);
}

std::string int128_to_string(Int128 value) {
  const bool negative = value < 0;
  // Negating as unsigned also covers the lowest value, -2^127, whose magnitude has no signed
  // counterpart.
  Uint128 m = negative ? Uint128{0} - static_cast<Uint128>(value) : static_cast<Uint128>(value);
  // A 128-bit magnitude has at most 39 digits, so 40 characters with the sign fit.
  char buf[48];
  size_t n = 0;
  // Runs at least once so that zero gives "0". Digits come out lowest first, with the sign last,
  // and are then reversed: -42 is collected as "24-".
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (negative) buf[n++] = '-';
  std::reverse(buf, buf + n);
  return std::string(buf, n);
}

}  // namespace quorvex::columnar
