// The Arrow data types, fields and schemas of our IPC stream subset, as plain values. Every flat
// type is described so that a reader can decode and name it; nested, view and dictionary-encoded
// fields are described only far enough to be refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::columnar::arrow {

__extension__ typedef __int128 Int128;

// A reader or writer failure. The texts are our own; callers prefix them ("ipc decode: {}").
struct ArrowError {
  std::string message;
};

// The failed result of any operation of this folder.
inline std::unexpected<ArrowError> arrow_failure(std::string message) {
  return std::unexpected(ArrowError{std::move(message)});
}

// The type codes of the IPC metadata; the numeric values are the wire codes.
enum class TypeId : uint8_t {
  Null = 1,
  Int = 2,
  FloatingPoint = 3,
  Binary = 4,
  Utf8 = 5,
  Bool = 6,
  Decimal = 7,
  Date = 8,
  Time = 9,
  Timestamp = 10,
  Interval = 11,
  List = 12,
  Struct = 13,
  Union = 14,
  FixedSizeBinary = 15,
  FixedSizeList = 16,
  Map = 17,
  Duration = 18,
  LargeBinary = 19,
  LargeUtf8 = 20,
  LargeList = 21,
  RunEndEncoded = 22,
  BinaryView = 23,
  Utf8View = 24,
  ListView = 25,
  LargeListView = 26,
};
inline constexpr uint8_t kMaxTypeCode = 26;

enum class TimeUnit : uint8_t { Second = 0, Millisecond = 1, Microsecond = 2, Nanosecond = 3 };
enum class DateUnit : uint8_t { Day = 0, Millisecond = 1 };
enum class IntervalUnit : uint8_t { YearMonth = 0, DayTime = 1, MonthDayNano = 2 };

// How a type's values sit in a record batch body.
enum class Layout : uint8_t {
  NoBuffers,    // Null: no buffers at all
  Bits,         // Bool: validity, bit-packed values
  FixedWidth,   // validity, `byte_width` bytes per value
  Offsets32,    // Utf8, Binary: validity, int32 offsets, data
  Offsets64,    // LargeUtf8, LargeBinary: validity, int64 offsets, data
  Unsupported,  // nested, view, run-end encoded or dictionary-encoded: never decoded
};

// One Arrow data type. Only the members that belong to `id` are meaningful; the rest keep their
// defaults so that `==` compares types structurally.
struct DataType {
  TypeId id = TypeId::Null;
  // Int, Decimal, Time: the declared bit width. FloatingPoint: 16, 32 or 64.
  int32_t bit_width = 0;
  bool is_signed = false;  // Int
  int32_t precision = 0;   // Decimal
  int32_t scale = 0;       // Decimal
  // Time, Timestamp, Duration: a TimeUnit; Date: a DateUnit; Interval: an IntervalUnit.
  uint8_t unit = 0;
  std::optional<std::string> timezone;  // Timestamp; none when the metadata has none
  int32_t byte_width = 0;               // FixedSizeBinary
  bool dictionary_encoded = false;      // the field carries dictionary indexes
  bool has_children = false;            // the field has child fields

  static DataType null() { return DataType{}; }
  static DataType boolean() { return of(TypeId::Bool); }
  static DataType int_type(int32_t bits, bool is_signed);
  static DataType floating_point(int32_t bits);
  static DataType decimal(int32_t precision, int32_t scale, int32_t bit_width = 128);
  static DataType date(DateUnit unit);
  static DataType time(TimeUnit unit, int32_t bit_width);
  static DataType timestamp(TimeUnit unit, std::optional<std::string> timezone = std::nullopt);
  static DataType interval(IntervalUnit unit);
  static DataType duration(TimeUnit unit);
  static DataType fixed_size_binary(int32_t byte_width);
  static DataType utf8() { return of(TypeId::Utf8); }
  static DataType binary() { return of(TypeId::Binary); }
  static DataType large_utf8() { return of(TypeId::LargeUtf8); }
  static DataType large_binary() { return of(TypeId::LargeBinary); }
  static DataType of(TypeId id) {
    DataType t;
    t.id = id;
    return t;
  }

  Layout layout() const;
  // FixedWidth: bytes per value; 0 for the other layouts.
  int64_t value_width() const;
  // Buffers this type contributes to a record batch (Unsupported: 0, never asked).
  int buffer_count() const;
  // A short description for messages: "Bool", "Decimal128(38, 2)", "Timestamp(Microsecond,
  // None)", "LargeUtf8", "Dictionary(Utf8)".
  std::string to_string() const;

  friend bool operator==(const DataType&, const DataType&) = default;
};

using KeyValue = std::pair<std::string, std::string>;

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  std::vector<KeyValue> metadata;  // in stored order

  friend bool operator==(const Field&, const Field&) = default;
};

struct Schema {
  std::vector<Field> fields;
  std::vector<KeyValue> metadata;

  friend bool operator==(const Schema&, const Schema&) = default;
};

}  // namespace quorvex::columnar::arrow
