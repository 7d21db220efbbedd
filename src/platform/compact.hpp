// The compact-binary record form: little-endian varints with the 251/252/253 markers, zig-zag
// signed integers, option and bool bytes, length-prefixed texts and byte strings. Stored records
// without the record envelope (store WAL records, snapshot blobs, legacy records) use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::platform::compact {

// Marker bytes of the variable-length unsigned form.
inline constexpr uint8_t kMarkerU16 = 251;
inline constexpr uint8_t kMarkerU32 = 252;
inline constexpr uint8_t kMarkerU64 = 253;

// The integer widths a reader asks for, and that a marker byte announces (U128 for 254,
// Reserved for 255).
enum class IntWidth { U16, U32, U64, U128, Usize, I64, Reserved };
std::string_view int_width_name(IntWidth width);

// A decoding error of the compact-binary form. `message()` is the display text; the texts of
// message errors (refused variant indexes, id parse messages, ...) are carried word for word.
class CompactError {
 public:
  enum class Kind {
    UnexpectedEnd,       // the bytes end inside an item; `count` bytes are missing
    InvalidIntegerType,  // a varint marker wider than the width read (or 254/255)
    InvalidBool,         // a boolean byte other than 0 and 1; `byte`
    UnexpectedVariant,   // an option byte other than 0 and 1; `byte`
    InvalidUtf8,         // `count` = valid prefix length, `error_len` = bad sequence (0: truncated)
    Undescribable,       // a value of no fixed type (a free JSON value) that the form cannot hold
    Message,             // a free message
  };

  static CompactError unexpected_end(uint64_t missing);
  static CompactError invalid_integer_type(IntWidth expected, IntWidth found);
  static CompactError invalid_bool(uint8_t byte);
  static CompactError unexpected_variant(uint8_t byte);
  static CompactError invalid_utf8(size_t valid_up_to, size_t error_len);
  static CompactError custom(std::string message);
  static CompactError undescribable();
  // "invalid value: integer `{index}`, expected variant index 0 <= i < {count}"
  static CompactError variant_index(uint64_t index, uint32_t count);

  Kind kind() const { return kind_; }
  uint64_t count() const { return count_; }
  uint8_t byte() const { return byte_; }
  IntWidth expected_width() const { return expected_; }
  IntWidth found_width() const { return found_; }
  size_t error_len() const { return error_len_; }
  std::string message() const;

  friend bool operator==(const CompactError&, const CompactError&) = default;

 private:
  Kind kind_ = Kind::Message;
  uint64_t count_ = 0;
  uint8_t byte_ = 0;
  IntWidth expected_ = IntWidth::U64;
  IntWidth found_ = IntWidth::U64;
  size_t error_len_ = 0;
  std::string text_;
};

template <class T>
using Result = std::expected<T, CompactError>;

// Checks that `bytes` are UTF-8 (no surrogates, no overlong forms); the error names the valid
// prefix length and the bad sequence length (0 when the input ends inside a sequence).
Result<void> check_utf8(std::span<const uint8_t> bytes);

// The number of elements a reader may reserve for a stated count: never more than `cap`.
constexpr size_t capped_reserve(uint64_t stated, size_t cap) {
  return stated < cap ? static_cast<size_t>(stated) : cap;
}

// Cursor over a borrowed byte span. The caller keeps the bytes alive while the reader and any
// view it returned are in use. After an error the position is unspecified; callers abandon the
// value being read. Every length is compared with the bytes left before anything is allocated.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  explicit Reader(std::string_view bytes)
      : bytes_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  Result<uint8_t> read_u8();
  Result<int8_t> read_i8();
  // Varints: any of the four forms; a longer form than needed is accepted.
  Result<uint64_t> read_u64();
  Result<uint32_t> read_u32();    // refuses the 253 marker
  Result<uint64_t> read_usize();  // list counts: as u64, with Usize named in errors
  Result<int64_t> read_i64();     // zig-zag
  Result<bool> read_bool();
  // The option byte: false for none (0), true for some (1).
  Result<bool> read_option_tag();
  // A variant index (u32 varint) below `count`.
  Result<uint32_t> read_variant(uint32_t count);
  // A text: length, then UTF-8 bytes. The view borrows the reader's bytes.
  Result<std::string_view> read_str();
  Result<std::string> read_string();
  // A byte string: length, then raw bytes. The span borrows the reader's bytes.
  Result<std::span<const uint8_t>> read_byte_view();
  Result<std::vector<uint8_t>> read_bytes();
  // Exactly `n` raw bytes (borrowed).
  Result<std::span<const uint8_t>> read_raw(uint64_t n);

 private:
  Result<uint64_t> read_varint(IntWidth width);

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Appends compact-binary items to a byte vector it borrows; the vector must outlive the writer.
// Integers are always written in their shortest form.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void put_u8(uint8_t v) { out_.push_back(v); }
  void put_u64(uint64_t v);
  void put_u32(uint32_t v) { put_u64(v); }
  void put_i64(int64_t v);
  void put_bool(bool v) { out_.push_back(v ? 1 : 0); }
  void put_option_tag(bool some) { out_.push_back(some ? 1 : 0); }
  void put_variant(uint32_t index) { put_u64(index); }
  void put_str(std::string_view text);
  void put_bytes(std::span<const uint8_t> bytes);

 private:
  std::vector<uint8_t>& out_;
};

constexpr uint64_t zigzag_encode(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
constexpr int64_t zigzag_decode(uint64_t u) {
  return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

}  // namespace quorvex::platform::compact
