// Generic readers over the CBOR pull reader: names, integers of every width, texts, booleans,
// optional values, lists (arrays, or byte strings taken as lists of bytes) and skipping.
// Every reader consumes exactly the item it describes and returns its value or the first error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/cbor/describe.hpp"
#include "platform/cbor/reader.hpp"

namespace quorvex::platform::cbor {

// Storage a list reserves ahead of the elements actually read, whatever count its head claims.
inline constexpr size_t kListReserveBytes = size_t{1} << 20;

// Takes heads, dropping every tag, until one that is not a tag.
CborResult<Head> next_head_skip_tags(CborReader& r);

// Calls `fn(bytes, chunk_head_offset)` for each piece of the string whose head `h` was taken:
// the whole content for a definite length, each chunk of an indefinite one (chunks of
// indefinite length nest, read in a loop). A chunk of another major type: Syntax at its head.
template <class Fn>
CborResult<void> for_each_chunk(CborReader& r, const Head& h, Fn&& fn);

// A field or variant name: a text or byte string of definite length of at most 4096 bytes.
// The view is valid until the next read.
struct Name {
  std::string_view bytes;
  bool is_text = true;
};
CborResult<Name> read_name(CborReader& r);

// An integer item, or a big integer (tags 2 and 3): value = negative ? -1 - magnitude : magnitude.
struct Integer {
  bool negative = false;
  UInt128 magnitude = 0;
};
CborResult<Integer> read_integer(CborReader& r);

// Range checks of the field widths, in the order negative, too large, narrow type.
CborResult<uint64_t> integer_to_u64(const Integer& v);
CborResult<uint32_t> integer_to_u32(const Integer& v);
CborResult<uint8_t> integer_to_u8(const Integer& v);
CborResult<int64_t> integer_to_i64(const Integer& v);
CborResult<int8_t> integer_to_i8(const Integer& v);

CborResult<uint64_t> read_u64(CborReader& r);
CborResult<uint32_t> read_u32(CborReader& r);
CborResult<uint8_t> read_u8(CborReader& r);
CborResult<int64_t> read_i64(CborReader& r);
CborResult<int8_t> read_i8(CborReader& r);

// A text of any length, definite or chunked, tags skipped; else "expected string".
// A reader that checks (`CborReader::checking`) reads and checks a text whole but gives it empty.
CborResult<std::string> read_text(CborReader& r);
// As `read_text`, without a copy where it can: a definite-length text is returned as a view of
// the input; a chunked one is joined into `storage`, which the view then refers to, at most its
// first `keep` bytes (the rest is still read and checked). The view is valid while the input and
// `storage` are.
CborResult<std::string_view> read_text_ref(CborReader& r, std::string& storage,
                                           size_t keep = SIZE_MAX);
// The rest of a text whose head `h` was taken (empty for a reader that checks).
CborResult<std::string> read_text_body(CborReader& r, const Head& h);

// A text of definite length of at most 4096 bytes (number payloads); else "expected str".
// The view is valid until the next read.
CborResult<std::string_view> read_short_text(CborReader& r);

// False or true, tags skipped; anything else fails with "expected bool" at the item's offset.
CborResult<bool> read_bool(CborReader& r);

// Reads and discards one complete item of any kind.
CborResult<void> skip_value(CborReader& r);

// Reads and discards a list of bytes as `read_list<uint8_t>` with `read_u8` for the elements
// would read it, with the same errors, keeping none of it: the elements of a definite array
// written in the one- or two-byte form are walked in a tight loop, anything else element by
// element through `read_u8`.
CborResult<void> skip_byte_list(CborReader& r);

// The error for a struct-variant payload that is neither a map nor an array: the item is read
// whole and described by value ("string \"...\"", "byte array", "Option value", ...). Returns
// the error to report (which may be an error met while reading the item).
CborReadError refuse_payload(CborReader& r, std::string_view expecting);

// Walks the elements of an array whose head was taken.
class ArrayCursor {
 public:
  explicit ArrayCursor(const Head& h) : indefinite_(h.indefinite), remaining_(h.arg) {}
  // True when another element follows; false at the end (an indefinite array's break is
  // consumed). The element itself is left for the caller to read.
  CborResult<bool> next(CborReader& r);
  // Elements taken so far.
  uint64_t taken() const { return taken_; }
  bool indefinite() const { return indefinite_; }
  // For a definite array, the elements not yet taken.
  uint64_t remaining() const { return remaining_; }

 private:
  bool indefinite_;
  uint64_t remaining_;
  uint64_t taken_ = 0;
};

// Walks the pairs of a map whose head was taken.
class MapCursor {
 public:
  explicit MapCursor(const Head& h) : indefinite_(h.indefinite), remaining_(h.arg) {}
  // True when another pair follows; false at the end (an indefinite map's break is consumed).
  // The pair itself, key then value, is left for the caller to read.
  CborResult<bool> next(CborReader& r);

 private:
  bool indefinite_;
  uint64_t remaining_;
};

// The error for an element made from one byte of a byte string taken as a list.
inline CborReadError refuse_byte(uint8_t b, std::string_view expecting) {
  return invalid_type("integer `" + std::to_string(b) + "`", expecting);
}

// Reads a list: tags skipped; an array (one level of budget; room reserved for at most
// `reserve_cap` elements ahead) with `read_elem(r) -> CborResult<T>`, or a byte string whose
// bytes become elements through `from_byte(uint8_t) -> CborResult<T>`; else "expected array".
// A reader that checks reads every element and keeps none: the list it gives is empty.
template <class T, class ReadElem, class FromByte>
CborResult<std::vector<T>> read_list(CborReader& r, size_t reserve_cap, ReadElem&& read_elem,
                                     FromByte&& from_byte);

// As `read_list` with the default cap of 1 MiB of elements.
template <class T, class ReadElem, class FromByte>
CborResult<std::vector<T>> read_list(CborReader& r, ReadElem&& read_elem, FromByte&& from_byte) {
  return read_list<T>(r, kListReserveBytes / sizeof(T), std::forward<ReadElem>(read_elem),
                      std::forward<FromByte>(from_byte));
}

// A list of bytes as `read_list` reads one of `uint8_t` (elements by `read_u8`, a byte string's
// bytes as they are), with the same results and errors (a reader that checks skips it). A
// definite-length array is read into a buffer sized from the input left, its shortest-form elements
// by one tight loop.
CborResult<std::vector<uint8_t>> read_byte_list(CborReader& r, size_t reserve_cap);

// A map of any length: tags skipped; a map (definite or indefinite, one level of budget) whose
// pairs `read_entry(r)` reads one after the other, key then value; else "expected map".
template <class ReadEntry>
CborResult<void> read_map(CborReader& r, ReadEntry&& read_entry);

// The expecting text of a 2-tuple.
inline constexpr std::string_view kPairText = "a tuple of size 2";

// A 2-tuple: tags skipped; an array (one level of budget) whose first two elements are read by
// `read_first` and `read_second` ("invalid length {n}, expected a tuple of size 2" when it holds
// fewer; under the strict policy also when it holds more), or a byte string taken as a list of
// bytes (empty: length 0; else its first byte is refused with `first_byte_expecting`, the
// expecting text of the first element); anything else "expected array".
template <class A, class B, class ReadA, class ReadB>
CborResult<std::pair<A, B>> read_pair(CborReader& r, std::string_view first_byte_expecting,
                                      ReadA&& read_first, ReadB&& read_second);

// Null or undefined (tags not skipped first): absent; otherwise `read_value(r)` reads the item.
template <class ReadValue>
auto read_optional(CborReader& r, ReadValue&& read_value)
    -> CborResult<std::optional<typename std::invoke_result_t<ReadValue, CborReader&>::value_type>>;

// ---- implementation of the templates ----

template <class Fn>
CborResult<void> for_each_chunk(CborReader& r, const Head& h, Fn&& fn) {
  if (!h.indefinite) {
    auto v = r.take(h.arg);
    if (!v) return std::unexpected(v.error());
    return fn(*v, h.offset);
  }
  size_t open = 1;
  while (open > 0) {
    auto c = r.next_head();
    if (!c) return std::unexpected(c.error());
    if (c->major == Major::kBreak) {
      --open;
      continue;
    }
    if (c->major != h.major) return std::unexpected(CborReadError::syntax(c->offset));
    if (c->indefinite) {
      ++open;
      continue;
    }
    auto v = r.take(c->arg);
    if (!v) return std::unexpected(v.error());
    auto res = fn(*v, c->offset);
    if (!res) return res;
  }
  return {};
}

template <class T, class ReadElem, class FromByte>
CborResult<std::vector<T>> read_list(CborReader& r, size_t reserve_cap, ReadElem&& read_elem,
                                     FromByte&& from_byte) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  std::vector<T> out;
  if (h->major == Major::kBytes) {
    // The whole string is read before its bytes become elements, so that a string cut short or
    // holding a wrong chunk is reported as such even when its first byte is no element.
    std::optional<CborReadError> refused;
    auto res = for_each_chunk(r, *h, [&](std::string_view bytes, size_t) -> CborResult<void> {
      for (char c : bytes) {
        if (refused) break;
        auto e = from_byte(static_cast<uint8_t>(c));
        if (!e) {
          refused = std::move(e.error());
          break;
        }
        if (!r.checking()) out.push_back(std::move(*e));
      }
      return {};
    });
    if (!res) return std::unexpected(res.error());
    if (refused) return std::unexpected(std::move(*refused));
    return out;
  }
  if (h->major != Major::kArray) return std::unexpected(invalid_type(*h, "array"));
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  // Every element takes at least one byte, so neither the cap nor the bytes left are exceeded.
  if (!h->indefinite && !r.checking()) {
    out.reserve(static_cast<size_t>(
        std::min<uint64_t>({h->arg, uint64_t{reserve_cap}, uint64_t{r.remaining()}})));
  }
  ArrayCursor cur(*h);
  while (true) {
    auto more = cur.next(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto e = read_elem(r);
    if (!e) return std::unexpected(e.error());
    if (!r.checking()) out.push_back(std::move(*e));
  }
  return out;
}

template <class ReadEntry>
CborResult<void> read_map(CborReader& r, ReadEntry&& read_entry) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major != Major::kMap) return std::unexpected(invalid_type(*h, "map"));
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  MapCursor cur(*h);
  while (true) {
    auto more = cur.next(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto e = read_entry(r);
    if (!e) return e;
  }
}

template <class A, class B, class ReadA, class ReadB>
CborResult<std::pair<A, B>> read_pair(CborReader& r, std::string_view first_byte_expecting,
                                      ReadA&& read_first, ReadB&& read_second) {
  auto short_pair = [](uint64_t n) {
    return CborReadError::semantic("invalid length " + std::to_string(n) + ", expected " +
                                   std::string(kPairText));
  };
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major == Major::kBytes) {
    // A byte string is a sequence of integers: its first byte stands where the first element
    // should.
    int first = -1;
    auto s = for_each_chunk(r, *h, [&](std::string_view b, size_t) -> CborResult<void> {
      if (first < 0 && !b.empty()) first = static_cast<uint8_t>(b[0]);
      return {};
    });
    if (!s) return std::unexpected(s.error());
    if (first < 0) return std::unexpected(short_pair(0));
    return std::unexpected(refuse_byte(static_cast<uint8_t>(first), first_byte_expecting));
  }
  if (h->major != Major::kArray) return std::unexpected(invalid_type(*h, "array"));
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  ArrayCursor cur(*h);
  auto more = cur.next(r);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(short_pair(0));
  auto a = read_first(r);
  if (!a) return std::unexpected(a.error());
  more = cur.next(r);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(short_pair(1));
  auto b = read_second(r);
  if (!b) return std::unexpected(b.error());
  if (r.strict()) {
    // The pair must end after its two items.
    uint64_t total = 2;
    if (!cur.indefinite()) {
      total += cur.remaining();
    } else {
      while (true) {
        auto m = cur.next(r);
        if (!m) return std::unexpected(m.error());
        if (!*m) break;
        auto sk = skip_value(r);
        if (!sk) return std::unexpected(sk.error());
        ++total;
      }
    }
    if (total != 2) return std::unexpected(short_pair(total));
  }
  return std::pair<A, B>(std::move(*a), std::move(*b));
}

template <class ReadValue>
auto read_optional(CborReader& r, ReadValue&& read_value) -> CborResult<
    std::optional<typename std::invoke_result_t<ReadValue, CborReader&>::value_type>> {
  using V = typename std::invoke_result_t<ReadValue, CborReader&>::value_type;
  auto h = r.next_head();
  if (!h) return std::unexpected(h.error());
  if (h->is_null_or_undefined()) return std::optional<V>();
  r.put_back(*h);
  auto v = read_value(r);
  if (!v) return std::unexpected(v.error());
  return std::optional<V>(std::move(*v));
}

}  // namespace quorvex::platform::cbor
