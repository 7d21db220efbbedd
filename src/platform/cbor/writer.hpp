// The canonical CBOR writer of stored records: shortest heads, definite lengths, no tags, maps
// written in field declaration order by the caller, externally tagged enumerations, null for an
// absent optional value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvex::platform::cbor {

// Appends items to a caller-owned byte buffer, which must outlive the writer. Never fails.
class CborWriter {
 public:
  explicit CborWriter(std::vector<uint8_t>& out) : out_(out) {}
  CborWriter(const CborWriter&) = delete;
  CborWriter& operator=(const CborWriter&) = delete;

  void uint(uint64_t v) { head(0, v); }
  // Major type 0 for v >= 0, major type 1 with argument -1-v below zero.
  void int64(int64_t v);
  void text(std::string_view s);
  void bytes(std::span<const uint8_t> b);
  void array(uint64_t count) { head(4, count); }
  // A definite array of unsigned integers, one per byte of `b` (not a byte string), written by
  // one loop into room sized for it beforehand.
  void byte_array(std::span<const uint8_t> b) {
    array(b.size());
    byte_elements(b);
  }
  // The elements of such an array, its head written by the caller.
  void byte_elements(std::span<const uint8_t> b);
  void map(uint64_t pairs) { head(5, pairs); }
  void boolean(bool b) { out_.push_back(b ? 0xF5 : 0xF4); }
  void null() { out_.push_back(0xF6); }
  // A float in the narrowest of half, single and double precision that holds `x` exactly (the
  // sign of zero kept; NaN as the half-precision quiet NaN F9 7E 00).
  void float64(double x);

  // A field's key inside a map the caller opened.
  void key(std::string_view name) { text(name); }
  // A variant without fields: its bare name.
  void unit_variant(std::string_view name) { text(name); }
  // Opens a variant with a payload: a one-entry map and the name; the caller writes the payload.
  void begin_variant(std::string_view name) {
    map(1);
    text(name);
  }

  // An optional value: null when absent, else `write(*this, value)`.
  template <class T, class F>
  void optional(const std::optional<T>& value, F&& write) {
    if (value) {
      write(*this, *value);
    } else {
      null();
    }
  }

  // A head of major type `major` with the shortest argument form.
  void head(uint8_t major, uint64_t arg);

  std::vector<uint8_t>& buffer() { return out_; }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace quorvex::platform::cbor
