/*
 * Builds DataType values and answers questions about them. Each factory starts from of() and sets
 * just the members its type id uses. layout() is the root of the decoding side: value_width() and
 * buffer_count() both ask it first, so a type it calls Unsupported also has width 0 and no
 * buffers. to_string() does not depend on it and can therefore name a type that is being refused.
 */
#include "columnar/arrow/types.hpp"

#include <fmt/format.h>

namespace quorvex::columnar::arrow {

DataType DataType::int_type(int32_t bits, bool is_signed) {
  DataType t = of(TypeId::Int);
  t.bit_width = bits;
  t.is_signed = is_signed;
  return t;
}

DataType DataType::floating_point(int32_t bits) {
  DataType t = of(TypeId::FloatingPoint);
  t.bit_width = bits;
  return t;
}

DataType DataType::decimal(int32_t precision, int32_t scale, int32_t bit_width) {
  DataType t = of(TypeId::Decimal);
  t.precision = precision;
  t.scale = scale;
  t.bit_width = bit_width;
  return t;
}

DataType DataType::date(DateUnit unit) {
  DataType t = of(TypeId::Date);
  // The unit is kept as a raw byte shared by several types, so it has to be read back through the
  // enum that belongs to `id`: 1 is Millisecond for a Date but DayTime for an Interval.
  t.unit = static_cast<uint8_t>(unit);
  return t;
}

DataType DataType::time(TimeUnit unit, int32_t bit_width) {
  DataType t = of(TypeId::Time);
  t.unit = static_cast<uint8_t>(unit);
  t.bit_width = bit_width;
  return t;
}

DataType DataType::timestamp(TimeUnit unit, std::optional<std::string> timezone) {
  DataType t = of(TypeId::Timestamp);
  t.unit = static_cast<uint8_t>(unit);
  // An absent zone and an empty one stay distinct: they compare unequal, and to_string() prints
  // None for the first and "" for the second.
  t.timezone = std::move(timezone);
  return t;
}

DataType DataType::interval(IntervalUnit unit) {
  DataType t = of(TypeId::Interval);
  t.unit = static_cast<uint8_t>(unit);
  return t;
}

DataType DataType::duration(TimeUnit unit) {
  DataType t = of(TypeId::Duration);
  t.unit = static_cast<uint8_t>(unit);
  return t;
}

DataType DataType::fixed_size_binary(int32_t byte_width) {
  DataType t = of(TypeId::FixedSizeBinary);
  t.byte_width = byte_width;
  return t;
}

Layout DataType::layout() const {
  // Tested before `id`, because the id alone would mislead: a dictionary-encoded Utf8 column would
  // otherwise come out as Offsets32 although its field carries indexes.
  if (dictionary_encoded || has_children) return Layout::Unsupported;
  switch (id) {
    case TypeId::Null:
      return Layout::NoBuffers;
    case TypeId::Bool:
      return Layout::Bits;
    case TypeId::Int:
    case TypeId::FloatingPoint:
    case TypeId::Decimal:
    case TypeId::Date:
    case TypeId::Time:
    case TypeId::Timestamp:
    case TypeId::Interval:
    case TypeId::Duration:
    case TypeId::FixedSizeBinary:
      return Layout::FixedWidth;
    case TypeId::Binary:
    case TypeId::Utf8:
      return Layout::Offsets32;
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8:
      return Layout::Offsets64;
    default:
      return Layout::Unsupported;
  }
}

int64_t DataType::value_width() const {
  // Bool ends here with 0, since its values are packed as bits, and so does a dictionary-encoded
  // Int, whose bit_width must not be taken for a value width.
  if (layout() != Layout::FixedWidth) return 0;
  switch (id) {
    case TypeId::Int:
    case TypeId::FloatingPoint:
    case TypeId::Decimal:
    case TypeId::Time:
      // Integer division, so the width has to be a multiple of 8: 128 bits give 16 bytes, 16 bits
      // give 2.
      return bit_width / 8;
    case TypeId::Date:
      return unit == static_cast<uint8_t>(DateUnit::Day) ? 4 : 8;
    case TypeId::Timestamp:
    case TypeId::Duration:
      return 8;
    case TypeId::Interval:
      switch (static_cast<IntervalUnit>(unit)) {
        case IntervalUnit::YearMonth:
          return 4;
        case IntervalUnit::DayTime:
          return 8;
        case IntervalUnit::MonthDayNano:
          return 16;
      }
      // Reached when the raw byte matches no enumerator; it then gets the width of MonthDayNano.
      return 16;
    case TypeId::FixedSizeBinary:
      return byte_width;
    default:
      return 0;
  }
}

// The validity buffer is counted: FixedWidth has validity and values (2), the offset layouts have
// validity, offsets and data (3).
int DataType::buffer_count() const {
  switch (layout()) {
    case Layout::NoBuffers:
    case Layout::Unsupported:
      return 0;
    case Layout::Bits:
    case Layout::FixedWidth:
      return 2;
    case Layout::Offsets32:
    case Layout::Offsets64:
      return 3;
  }
  return 0;
}

namespace {

const char* time_unit_name(uint8_t unit) {
  switch (static_cast<TimeUnit>(unit)) {
    case TimeUnit::Second:
      return "Second";
    case TimeUnit::Millisecond:
      return "Millisecond";
    case TimeUnit::Microsecond:
      return "Microsecond";
    case TimeUnit::Nanosecond:
      return "Nanosecond";
  }
  // A raw byte above 3 ends here, so a message can still be built from an unknown unit.
  return "?";
}

std::string base_name(const DataType& t) {
  switch (t.id) {
    case TypeId::Null:
      return "Null";
    case TypeId::Int:
      return fmt::format("{}Int{}", t.is_signed ? "" : "U", t.bit_width);
    case TypeId::FloatingPoint:
      return fmt::format("Float{}", t.bit_width);
    case TypeId::Binary:
      return "Binary";
    case TypeId::Utf8:
      return "Utf8";
    case TypeId::Bool:
      return "Bool";
    case TypeId::Decimal:
      return fmt::format("Decimal{}({}, {})", t.bit_width, t.precision, t.scale);
    case TypeId::Date:
      return t.unit == static_cast<uint8_t>(DateUnit::Day) ? "Date32" : "Date64";
    case TypeId::Time:
      return fmt::format("Time{}({})", t.bit_width, time_unit_name(t.unit));
    case TypeId::Timestamp:
      // The zone is quoted to set it apart from a missing one: Timestamp(Second, "UTC") against
      // Timestamp(Second, None).
      return fmt::format("Timestamp({}, {})", time_unit_name(t.unit),
                         t.timezone ? fmt::format("\"{}\"", *t.timezone) : std::string("None"));
    case TypeId::Interval:
      // Units other than 0 and 1 are named MonthDayNano, in step with the 16-byte fallback of
      // value_width().
      return t.unit == 0 ? "Interval(YearMonth)"
                         : (t.unit == 1 ? "Interval(DayTime)" : "Interval(MonthDayNano)");
    case TypeId::List:
      return "List";
    case TypeId::Struct:
      return "Struct";
    case TypeId::Union:
      return "Union";
    case TypeId::FixedSizeBinary:
      return fmt::format("FixedSizeBinary({})", t.byte_width);
    case TypeId::FixedSizeList:
      return "FixedSizeList";
    case TypeId::Map:
      return "Map";
    case TypeId::Duration:
      return fmt::format("Duration({})", time_unit_name(t.unit));
    case TypeId::LargeBinary:
      return "LargeBinary";
    case TypeId::LargeUtf8:
      return "LargeUtf8";
    case TypeId::LargeList:
      return "LargeList";
    case TypeId::RunEndEncoded:
      return "RunEndEncoded";
    case TypeId::BinaryView:
      return "BinaryView";
    case TypeId::Utf8View:
      return "Utf8View";
    case TypeId::ListView:
      return "ListView";
    case TypeId::LargeListView:
      return "LargeListView";
  }
  return "?";
}

}  // namespace

// base_name() ignores the dictionary flag, so the wrapping is added here: Utf8 becomes
// Dictionary(Utf8).
std::string DataType::to_string() const {
  std::string name = base_name(*this);
  if (dictionary_encoded) return fmt::format("Dictionary({})", name);
  return name;
}

}  // namespace quorvex::columnar::arrow
