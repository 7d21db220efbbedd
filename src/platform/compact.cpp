/*
 * Decodes and encodes compact-binary items and words the errors met while decoding. On the way in,
 * integers longer than a byte, lengths and variant indexes all go through `read_varint`, and a
 * text or byte string passes from its length to `read_raw`, which checks that length against the
 * bytes left before it hands out a view. Texts then also pass `check_utf8`. A failing step returns
 * its error at once and its callers pass it up unchanged. On the way out, `put_u64` alone picks
 * the encoded width, and the signed, text and byte string forms build on it.
 */
#include "platform/compact.hpp"

#include <fmt/format.h>

#include <cstring>

namespace quorvex::platform::compact {

std::string_view int_width_name(IntWidth width) {
  switch (width) {
    case IntWidth::U16:
      return "u16";
    case IntWidth::U32:
      return "u32";
    case IntWidth::U64:
      return "u64";
    case IntWidth::U128:
      return "u128";
    case IntWidth::Usize:
      return "usize";
    case IntWidth::I64:
      return "i64";
    case IntWidth::Reserved:
      return "reserved";
  }
  // Reached only by a value outside the enumeration, since the switch handles each enumerator.
  return "?";
}

// The factories set just the fields their kind uses. The rest keep their defaults, so the
// defaulted `==` compares two errors of one kind by their meaningful fields.
CompactError CompactError::unexpected_end(uint64_t missing) {
  CompactError e;
  e.kind_ = Kind::UnexpectedEnd;
  e.count_ = missing;
  return e;
}

CompactError CompactError::invalid_integer_type(IntWidth expected, IntWidth found) {
  CompactError e;
  e.kind_ = Kind::InvalidIntegerType;
  e.expected_ = expected;
  e.found_ = found;
  return e;
}

CompactError CompactError::invalid_bool(uint8_t byte) {
  CompactError e;
  e.kind_ = Kind::InvalidBool;
  e.byte_ = byte;
  return e;
}

CompactError CompactError::unexpected_variant(uint8_t byte) {
  CompactError e;
  e.kind_ = Kind::UnexpectedVariant;
  e.byte_ = byte;
  return e;
}

// The prefix length shares `count_` with the missing byte count of `unexpected_end`, so `count()`
// must be read together with `kind()`.
CompactError CompactError::invalid_utf8(size_t valid_up_to, size_t error_len) {
  CompactError e;
  e.kind_ = Kind::InvalidUtf8;
  e.count_ = valid_up_to;
  e.error_len_ = error_len;
  return e;
}

CompactError CompactError::custom(std::string message) {
  CompactError e;
  e.kind_ = Kind::Message;
  e.text_ = std::move(message);
  return e;
}

CompactError CompactError::undescribable() {
  CompactError e;
  e.kind_ = Kind::Undescribable;
  return e;
}

// Becomes a free message: `kind()` gives `Message`, and the index and count survive only in the
// text.
CompactError CompactError::variant_index(uint64_t index, uint32_t count) {
  return custom(
      fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, count));
}

std::string CompactError::message() const {
  switch (kind_) {
    case Kind::UnexpectedEnd:
      return fmt::format("unexpected end of input: {} more byte(s) needed", count_);
    case Kind::InvalidIntegerType:
      return fmt::format("invalid integer type: expected {}, found {}", int_width_name(expected_),
                         int_width_name(found_));
    case Kind::InvalidBool:
      return fmt::format("invalid boolean value: {}", byte_);
    case Kind::UnexpectedVariant:
      return fmt::format("unexpected variant {} of an optional value, expected 0 <= i <= 1", byte_);
    case Kind::InvalidUtf8:
      // Length 0 marks a sequence cut off by the end of the input, as `check_utf8` reports it.
      if (error_len_ == 0) {
        return fmt::format("invalid utf-8: incomplete sequence from index {}", count_);
      }
      return fmt::format("invalid utf-8: sequence of {} byte(s) from index {}", error_len_, count_);
    case Kind::Undescribable:
      return "the compact-binary form cannot hold a self-describing value";
    case Kind::Message:
      return text_;
  }
  return text_;
}

Result<void> check_utf8(std::span<const uint8_t> s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    // Only the first continuation byte has a range that depends on the lead byte. After E0 and F0
    // a raised lower bound refuses overlong forms, after ED a lowered upper bound refuses
    // surrogates, and after F4 one refuses values above U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence, so the
      // bad part is this one byte.
      return std::unexpected(CompactError::invalid_utf8(i, 1));
    }
    // Count how many continuation bytes are valid, to report the bad sequence's length.
    for (size_t k = 1; k <= need; ++k) {
      // The end is tested before the byte is read. E2 82 alone fails here at k = 2 and reports
      // length 0, while ED A0 80 fails the range test below at k = 1 and reports length 1.
      if (i + k >= n) return std::unexpected(CompactError::invalid_utf8(i, 0));
      uint8_t b = s[i + k];
      uint8_t l = k == 1 ? lo : 0x80;
      uint8_t h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return std::unexpected(CompactError::invalid_utf8(i, k));
    }
    i += need + 1;
  }
  return {};
}

Result<uint8_t> Reader::read_u8() {
  if (pos_ >= bytes_.size()) return std::unexpected(CompactError::unexpected_end(1));
  return bytes_[pos_++];
}

Result<int8_t> Reader::read_i8() {
  auto b = read_u8();
  if (!b) return std::unexpected(b.error());
  return static_cast<int8_t>(*b);
}

// Reads one varint and moves the position only on success. `width` serves the error texts and the
// refusal of the 253 marker for U32; it does not otherwise limit the value.
Result<uint64_t> Reader::read_varint(IntWidth width) {
  if (pos_ >= bytes_.size()) return std::unexpected(CompactError::unexpected_end(1));
  uint8_t first = bytes_[pos_];
  size_t extra;
  switch (first) {
    case kMarkerU16:
      extra = 2;
      break;
    case kMarkerU32:
      extra = 4;
      break;
    case kMarkerU64:
      if (width == IntWidth::U32) {
        return std::unexpected(CompactError::invalid_integer_type(width, IntWidth::U64));
      }
      extra = 8;
      break;
    case 254:
      return std::unexpected(CompactError::invalid_integer_type(width, IntWidth::U128));
    case 255:
      return std::unexpected(CompactError::invalid_integer_type(width, IntWidth::Reserved));
    default:
      // A first byte of 0 to 250 is the value itself.
      ++pos_;
      return first;
  }
  // The marker is not consumed yet, hence the extra 1. With marker 252 and one byte after it, 4 -
  // 1 = 3 bytes are reported missing.
  size_t left = bytes_.size() - pos_ - 1;
  if (left < extra) return std::unexpected(CompactError::unexpected_end(extra - left));
  uint64_t v = 0;
  for (size_t k = 0; k < extra; ++k) {
    // Assembled by shifts, so the byte order of the host does not matter: 251, 0x2C, 0x01 gives
    // 0x2C + 0x100 = 300.
    v |= static_cast<uint64_t>(bytes_[pos_ + 1 + k]) << (8 * k);
  }
  pos_ += 1 + extra;
  return v;
}

Result<uint64_t> Reader::read_u64() { return read_varint(IntWidth::U64); }
Result<uint64_t> Reader::read_usize() { return read_varint(IntWidth::Usize); }

Result<uint32_t> Reader::read_u32() {
  auto v = read_varint(IntWidth::U32);
  if (!v) return std::unexpected(v.error());
  // Nothing is lost in the cast: with U32 asked for, at most four bytes follow the marker.
  return static_cast<uint32_t>(*v);
}

Result<int64_t> Reader::read_i64() {
  auto v = read_varint(IntWidth::I64);
  if (!v) return std::unexpected(v.error());
  return zigzag_decode(*v);
}

Result<bool> Reader::read_bool() {
  auto b = read_u8();
  if (!b) return std::unexpected(b.error());
  if (*b > 1) return std::unexpected(CompactError::invalid_bool(*b));
  return *b == 1;
}

Result<bool> Reader::read_option_tag() {
  auto b = read_u8();
  if (!b) return std::unexpected(b.error());
  if (*b > 1) return std::unexpected(CompactError::unexpected_variant(*b));
  return *b == 1;
}

Result<uint32_t> Reader::read_variant(uint32_t count) {
  auto v = read_u32();
  if (!v) return std::unexpected(v.error());
  // `count` itself is already out of range, and a count of 0 refuses every index.
  if (*v >= count) return std::unexpected(CompactError::variant_index(*v, count));
  return *v;
}

Result<std::span<const uint8_t>> Reader::read_raw(uint64_t n) {
  size_t left = remaining();
  // Compared in 64 bits before the casts below, so a huge stated length is refused instead of
  // being cut to a small `size_t`. It also keeps `pos_` within the span, on which `remaining()`
  // relies.
  if (n > left) return std::unexpected(CompactError::unexpected_end(n - left));
  auto out = bytes_.subspan(pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return out;
}

Result<std::span<const uint8_t>> Reader::read_byte_view() {
  auto n = read_u64();
  if (!n) return std::unexpected(n.error());
  return read_raw(*n);
}

Result<std::vector<uint8_t>> Reader::read_bytes() {
  auto view = read_byte_view();
  if (!view) return std::unexpected(view.error());
  // The copy is made only after `read_raw` has accepted the length, so a false length cannot cause
  // a large allocation.
  return std::vector<uint8_t>(view->begin(), view->end());
}

Result<std::string_view> Reader::read_str() {
  auto view = read_byte_view();
  if (!view) return std::unexpected(view.error());
  auto ok = check_utf8(*view);
  if (!ok) return std::unexpected(ok.error());
  return std::string_view(reinterpret_cast<const char*>(view->data()), view->size());
}

Result<std::string> Reader::read_string() {
  auto view = read_str();
  if (!view) return std::unexpected(view.error());
  // Copies the text, so the result may outlive the reader's bytes, unlike the view from
  // `read_str`.
  return std::string(*view);
}

void Writer::put_u64(uint64_t v) {
  auto le = [&](uint64_t value, size_t width) {
    for (size_t k = 0; k < width; ++k) out_.push_back(static_cast<uint8_t>(value >> (8 * k)));
  };
  // The limit is 250 because 251 and up are taken as first bytes by the markers and refused
  // values. So 250 takes one byte, while 251 is written as 251, 251, 0.
  if (v <= 250) {
    out_.push_back(static_cast<uint8_t>(v));
  } else if (v <= 0xFFFF) {
    out_.push_back(kMarkerU16);
    le(v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    out_.push_back(kMarkerU32);
    le(v, 4);
  } else {
    out_.push_back(kMarkerU64);
    le(v, 8);
  }
}

// Zig-zag keeps small negative numbers short: -1 becomes 1 and 1 becomes 2, so -125 to 125 fit in
// one byte.
void Writer::put_i64(int64_t v) { put_u64(zigzag_encode(v)); }

// The prefix counts bytes, not characters. The text is written unchecked and must be UTF-8 for
// `read_str` to accept it.
void Writer::put_str(std::string_view text) {
  put_u64(text.size());
  out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::put_bytes(std::span<const uint8_t> bytes) {
  put_u64(bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

}  // namespace quorvex::platform::compact
