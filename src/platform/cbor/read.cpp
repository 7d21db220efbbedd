// Generic CBOR readers: names, integers, texts, booleans, skipping and refused payloads.
#include "platform/cbor/read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace quorvex::platform::cbor {

namespace {

constexpr UInt128 kU64Max = std::numeric_limits<uint64_t>::max();
// One limit serves both signs, since a negative integer stands for -1 - magnitude: 2^63 - 1 is the
// largest int64 when positive and the smallest, -2^63, when negative.
constexpr UInt128 kI64MaxMagnitude = static_cast<UInt128>(std::numeric_limits<int64_t>::max());

// The magnitude of a big integer whose byte-string head `h` was taken: big-endian, leading zero
// bytes ignored, at most 16 significant bytes.
CborResult<UInt128> read_bignum_magnitude(CborReader& r, const Head& h) {
  UInt128 m = 0;
  // Both counters live outside the callback, so a number split over several chunks accumulates as
  // one. The bytes 00 00 01 00 give a count of 2 and the magnitude 256; an empty string gives 0.
  int significant = 0;
  auto res = for_each_chunk(r, h, [&](std::string_view bytes, size_t) -> CborResult<void> {
    for (char c : bytes) {
      uint8_t b = static_cast<uint8_t>(c);
      if (significant == 0 && b == 0) continue;
      // Sixteen significant bytes fill the 128 bits; one more shift would push the top byte out
      // unnoticed.
      if (++significant > 16) return std::unexpected(CborReadError::semantic("bigint too large"));
      m = (m << 8) | b;
    }
    return {};
  });
  if (!res) return std::unexpected(res.error());
  return m;
}

CborReadError semantic(std::string text) { return CborReadError::semantic(std::move(text)); }

}  // namespace

CborResult<Head> next_head_skip_tags(CborReader& r) {
  while (true) {
    auto h = r.next_head();
    // A failed read leaves the loop as well, so the caller gets either the error or the first head
    // that is no tag. Tags are dropped in a loop and take no nesting level.
    if (!h || h->major != Major::kTag) return h;
  }
}

CborResult<Name> read_name(CborReader& r) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  // Length and form are tested before the payload is taken, so a chunked or overlong name is
  // refused by its head alone, with the same error as a wrong type.
  if ((h->major == Major::kText || h->major == Major::kBytes) && !h->indefinite &&
      h->arg <= kScratchLimit) {
    auto v = r.take(h->arg);
    if (!v) return std::unexpected(v.error());
    const bool text = h->major == Major::kText;
    // Only text names must be UTF-8; a byte-string name passes with any content, and `is_text`
    // tells the caller which of the two it has.
    if (text && !is_valid_utf8(*v)) return std::unexpected(CborReadError::syntax(h->offset));
    return Name{*v, text};
  }
  return std::unexpected(invalid_type(*h, "str or bytes"));
}

CborResult<Integer> read_integer(CborReader& r) {
  while (true) {
    auto h = r.next_head();
    if (!h) return std::unexpected(h.error());
    switch (h->major) {
      case Major::kUnsigned:
        return Integer{false, h->arg};
      case Major::kNegative:
        return Integer{true, h->arg};
      case Major::kTag: {
        // Tags other than the two big-integer ones carry no meaning here; `continue` goes round
        // the outer loop to the next head.
        if (h->arg != 2 && h->arg != 3) continue;
        auto b = r.next_head();
        if (!b) return std::unexpected(b.error());
        // The byte string must follow its tag directly. Another tag in between is not skipped and
        // is refused like any other type.
        if (b->major != Major::kBytes) return std::unexpected(invalid_type(*b, "bytes"));
        auto m = read_bignum_magnitude(r, *b);
        if (!m) return std::unexpected(m.error());
        // The magnitude stays as encoded, with the -1 offset left to the conversions: the bytes 01
        // 00 mean 256 under tag 2 and -257 under tag 3.
        return Integer{h->arg == 3, *m};
      }
      default:
        return std::unexpected(invalid_type(*h, "integer"));
    }
  }
}

CborResult<uint64_t> integer_to_u64(const Integer& v) {
  // The sign is tested before the size, so a huge negative integer is reported as negative, not as
  // too large.
  if (v.negative) return std::unexpected(semantic("unexpected negative integer"));
  if (v.magnitude > kU64Max) return std::unexpected(semantic("integer too large"));
  return static_cast<uint64_t>(v.magnitude);
}

CborResult<uint32_t> integer_to_u32(const Integer& v) {
  auto u = integer_to_u64(v);
  if (!u) return std::unexpected(u.error());
  // Values that fit 64 bits but not the field are quoted in the error: 4294967296 fails here,
  // while 2^64 has already failed as "integer too large".
  if (*u > std::numeric_limits<uint32_t>::max())
    return std::unexpected(semantic(fmt::format("invalid value: integer `{}`, expected u32", *u)));
  return static_cast<uint32_t>(*u);
}

CborResult<uint8_t> integer_to_u8(const Integer& v) {
  auto u = integer_to_u64(v);
  if (!u) return std::unexpected(u.error());
  if (*u > 255)
    return std::unexpected(semantic(fmt::format("invalid value: integer `{}`, expected u8", *u)));
  return static_cast<uint8_t>(*u);
}

CborResult<int64_t> integer_to_i64(const Integer& v) {
  if (v.magnitude > kI64MaxMagnitude) return std::unexpected(semantic("integer too large"));
  const int64_t m = static_cast<int64_t>(v.magnitude);
  // Subtracting from -1 keeps every step in range: the largest m, 2^63 - 1, gives -2^63, whereas
  // -(m + 1) would overflow at m + 1.
  return v.negative ? -1 - m : m;
}

CborResult<int8_t> integer_to_i8(const Integer& v) {
  auto i = integer_to_i64(v);
  if (!i) return std::unexpected(i.error());
  // The bounds apply to the final value, so a negative magnitude of 127 passes as -128 and one of
  // 128 is refused as -129.
  if (*i < -128 || *i > 127)
    return std::unexpected(semantic(fmt::format("invalid value: integer `{}`, expected i8", *i)));
  return static_cast<int8_t>(*i);
}

// Defines a reader that takes an integer and passes it to `conv`. The return type is taken from
// `conv` applied to an empty Integer, a call that is never evaluated, so it matches the
// declaration in the header.
#define QX_CBOR_INT_READER(name, conv)           \
  auto name(CborReader& r)->decltype(conv({})) { \
    auto v = read_integer(r);                    \
    if (!v) return std::unexpected(v.error());   \
    return conv(*v);                             \
  }
QX_CBOR_INT_READER(read_u64, integer_to_u64)
QX_CBOR_INT_READER(read_u32, integer_to_u32)
QX_CBOR_INT_READER(read_u8, integer_to_u8)
QX_CBOR_INT_READER(read_i64, integer_to_i64)
QX_CBOR_INT_READER(read_i8, integer_to_i8)
#undef QX_CBOR_INT_READER

CborResult<std::vector<uint8_t>> read_byte_list(CborReader& r, size_t reserve_cap) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major != Major::kArray || h->indefinite) {
    // Tags already dropped need not be restored, as `read_list` would skip them too. It takes its
    // own nesting level, which is why `enter` is not called before this point.
    r.put_back(*h);
    return read_list<uint8_t>(r, reserve_cap, read_u8,
                              [](uint8_t b) -> CborResult<uint8_t> { return b; });
  }
  if (r.checking()) {
    r.put_back(*h);
    // Skipping yields the same errors without storing elements; it enters the array itself, so the
    // head must go back first.
    auto skipped = skip_byte_list(r);
    if (!skipped) return std::unexpected(skipped.error());
    return std::vector<uint8_t>{};
  }
  // The guard holds the array's nesting level until the function returns.
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  // Every element takes at least one byte: the input left bounds the room.
  const uint64_t count = h->arg;
  // The vector gets real elements, not just capacity, because the bulk read writes into it
  // directly. A head claiming a million elements with 10 bytes left makes 10. `reserve_cap`
  // matters only on the `read_list` path above.
  std::vector<uint8_t> out(static_cast<size_t>(std::min<uint64_t>(count, r.remaining())));
  // Cutting the list to the number actually filled makes its size the index at which the element
  // loop resumes.
  out.resize(r.take_small_uints(out.data(), out.size()));
  // An element in another form (or the input ending) is read, or refused, as any element is.
  for (uint64_t i = out.size(); i < count; ++i) {
    auto e = read_u8(r);
    if (!e) return std::unexpected(e.error());
    out.push_back(*e);
  }
  return out;
}

namespace {

// The rest of a text whose head `h` was taken, each piece checked; at most `keep` bytes of it are
// kept.
CborResult<std::string> text_body(CborReader& r, const Head& h, size_t keep) {
  std::string out;
  auto res = for_each_chunk(r, h, [&](std::string_view bytes, size_t off) -> CborResult<void> {
    // Each chunk must be valid by itself, so a character split between two chunks is a syntax
    // error at the offset of the chunk's head.
    if (!is_valid_utf8(bytes)) return std::unexpected(CborReadError::syntax(off));
    // The limit counts bytes over all chunks: with `keep` 5, "abc" and "defg" give "abcde". Chunks
    // past the limit are still read and validated.
    if (out.size() < keep) out.append(bytes.substr(0, keep - out.size()));
    return {};
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

}  // namespace

CborResult<std::string> read_text_body(CborReader& r, const Head& h) {
  // With a limit of 0 a checking reader goes through the same validation and ends with an empty
  // text.
  return text_body(r, h, r.checking() ? 0 : SIZE_MAX);
}

CborResult<std::string> read_text(CborReader& r) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major != Major::kText) return std::unexpected(invalid_type(*h, "string"));
  return read_text_body(r, *h);
}

CborResult<std::string_view> read_text_ref(CborReader& r, std::string& storage, size_t keep) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major != Major::kText) return std::unexpected(invalid_type(*h, "string"));
  // Only a chunked text needs joining. On the definite path `storage` is left untouched and `keep`
  // has no effect.
  if (h->indefinite) {
    auto t = text_body(r, *h, keep);
    if (!t) return std::unexpected(t.error());
    storage = std::move(*t);
    // The view is made after the move, so it refers to the caller's string and not to the local
    // one that is about to vanish.
    return std::string_view(storage);
  }
  auto v = r.take(h->arg);
  if (!v) return std::unexpected(v.error());
  if (!is_valid_utf8(*v)) return std::unexpected(CborReadError::syntax(h->offset));
  return *v;
}

CborResult<std::string_view> read_short_text(CborReader& r) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major != Major::kText || h->indefinite || h->arg > kScratchLimit)
    return std::unexpected(invalid_type(*h, "str"));
  auto v = r.take(h->arg);
  if (!v) return std::unexpected(v.error());
  if (!is_valid_utf8(*v)) return std::unexpected(CborReadError::syntax(h->offset));
  return *v;
}

CborResult<bool> read_bool(CborReader& r) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->is_simple(20)) return false;
  if (h->is_simple(21)) return true;
  // Unlike the `invalid_type` errors, this one carries the item's offset and does not describe
  // what was found.
  return std::unexpected(CborReadError::semantic_at(h->offset, "expected bool"));
}

CborResult<void> skip_value(CborReader& r) {
  // Tags are not dropped beforehand, because here they are checked and counted as nesting levels
  // of their own.
  auto h = r.next_head();
  if (!h) return std::unexpected(h.error());
  switch (h->major) {
    case Major::kUnsigned:
    case Major::kNegative:
    case Major::kFloat:
      return {};
    case Major::kSimple:
      // Only false, true, null and undefined pass; other simple values are refused even though
      // nothing would be kept.
      if (h->arg >= 20 && h->arg <= 23) return {};
      return std::unexpected(invalid_type("simple", "known simple value"));
    case Major::kBreak:
      // The cursors consume the break that closes an array or map, so one arriving here stands
      // where a value is required, for instance after a map key.
      return std::unexpected(invalid_type("break", "non-break"));
    case Major::kBytes:
      // The content is ignored, but the walk still finds a missing end or a chunk of the wrong
      // type.
      return for_each_chunk(r, *h, [](std::string_view, size_t) -> CborResult<void> { return {}; });
    case Major::kText:
      return for_each_chunk(r, *h, [](std::string_view b, size_t off) -> CborResult<void> {
        if (!is_valid_utf8(b)) return std::unexpected(CborReadError::syntax(off));
        return {};
      });
    case Major::kArray: {
      // The level is held while the elements are skipped, so `enter` limits the depth of the
      // recursion, not the number of elements.
      auto guard = r.enter();
      if (!guard) return std::unexpected(guard.error());
      ArrayCursor cur(*h);
      while (true) {
        auto more = cur.next(r);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        auto s = skip_value(r);
        if (!s) return s;
      }
    }
    case Major::kMap: {
      auto guard = r.enter();
      if (!guard) return std::unexpected(guard.error());
      MapCursor cur(*h);
      while (true) {
        auto more = cur.next(r);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        auto s = skip_value(r);
        if (!s) return s;
        // The cursor looks for the break only before a key. A break in the value's place therefore
        // reaches this call and is an error.
        s = skip_value(r);
        if (!s) return s;
      }
    }
    case Major::kTag: {
      if (h->arg == 2 || h->arg == 3) {
        auto b = r.next_head();
        if (!b) return std::unexpected(b.error());
        // Only a definite string of at most 16 bytes is treated as a number. A longer or chunked
        // one is skipped below like any tagged item, without a size error.
        if (b->major == Major::kBytes && !b->indefinite && b->arg <= 16) {
          auto m = read_bignum_magnitude(r, *b);
          if (!m) return std::unexpected(m.error());
          // A negative value must fit a signed 128-bit integer: the magnitude 2^127 - 1 gives
          // exactly -2^127, the lowest one. Tag 2 needs no such test, since 16 bytes always fit
          // the unsigned type.
          if (h->arg == 3 && *m >= (UInt128{1} << 127))
            return std::unexpected(semantic("integer too large"));
          return {};
        }
        // The head goes back so that the payload is skipped as a complete item, beginning with its
        // own head.
        r.put_back(*b);
      }
      // Each tag costs a level because its content is skipped by recursion; a long chain of tags
      // would otherwise deepen the stack without limit.
      auto guard = r.enter();
      if (!guard) return std::unexpected(guard.error());
      return skip_value(r);
    }
  }
  return {};
}

CborReadError refuse_payload(CborReader& r, std::string_view expecting) {
  auto h = r.next_head();
  if (!h) return h.error();
  switch (h->major) {
    case Major::kNegative:
      // From this argument on, -1 - n lies below the int64 range, and the text names the wider
      // type: 2^63 gives "integer `-9223372036854775809` as i128".
      if (h->arg >= (uint64_t{1} << 63)) {
        return invalid_type(
            fmt::format("integer `{}` as i128", int128_text(-1 - static_cast<Int128>(h->arg))),
            expecting);
      }
      return invalid_type(*h, expecting);
    case Major::kSimple:
      if (h->is_null_or_undefined()) return invalid_type("Option value", expecting);
      if (h->arg == 20 || h->arg == 21) return invalid_type(*h, expecting);
      // The caller's expectation is dropped here: an unknown simple value is an error in itself,
      // whatever was wanted.
      return invalid_type("simple", "known simple value");
    case Major::kBreak:
      return invalid_type("break", "non-break");
    case Major::kText: {
      auto t = read_text_body(r, *h);
      // A fault inside the text takes precedence over the refusal, so a truncated or invalid
      // string is reported as such.
      if (!t) return t.error();
      // A reader that checks keeps no text to quote; only that the payload is refused counts.
      if (r.checking()) return invalid_type("string", expecting);
      return invalid_type("string " + debug_quote(*t), expecting);
    }
    case Major::kBytes: {
      auto s =
          for_each_chunk(r, *h, [](std::string_view, size_t) -> CborResult<void> { return {}; });
      if (!s) return s.error();
      return invalid_type("byte array", expecting);
    }
    case Major::kTag: {
      if (h->arg == 2 || h->arg == 3) {
        auto b = r.next_head();
        if (!b) return b.error();
        if (b->major == Major::kBytes && !b->indefinite && b->arg <= 16) {
          auto m = read_bignum_magnitude(r, *b);
          if (!m) return m.error();
          // The width named follows the tag, not the size: the single byte 05 is "integer `5` as
          // u128" under tag 2 and "integer `-6` as i128" under tag 3.
          if (h->arg == 2)
            return invalid_type(fmt::format("integer `{}` as u128", uint128_text(*m)), expecting);
          if (*m >= (UInt128{1} << 127)) return semantic("integer too large");
          return invalid_type(
              fmt::format("integer `{}` as i128", int128_text(-1 - static_cast<Int128>(*m))),
              expecting);
        }
        r.put_back(*b);
      }
      auto guard = r.enter();
      if (!guard) return guard.error();
      // Any other tag is described as an enum whatever it encloses, once its nesting level has
      // been granted.
      return invalid_type("enum", expecting);
    }
    default:
      // The remaining types are described from the head alone; the elements of an array or map are
      // not read.
      return invalid_type(*h, expecting);
  }
}

CborResult<bool> MapCursor::next(CborReader& r) {
  if (!indefinite_) {
    if (remaining_ == 0) return false;
    // The count is in pairs, so a map head with argument 2 gives true twice, for four items.
    --remaining_;
    return true;
  }
  auto h = r.next_head();
  if (!h) return std::unexpected(h.error());
  // The break is gone once false is returned. Another call would take the head of whatever follows
  // the map, so callers must stop at the first false.
  if (h->major == Major::kBreak) return false;
  r.put_back(*h);
  return true;
}

CborResult<bool> ArrayCursor::next(CborReader& r) {
  if (!indefinite_) {
    if (remaining_ == 0) return false;
    --remaining_;
    // The element counts as taken when it is announced, before the caller has read it.
    ++taken_;
    return true;
  }
  auto h = r.next_head();
  if (!h) return std::unexpected(h.error());
  if (h->major == Major::kBreak) return false;
  r.put_back(*h);
  ++taken_;
  return true;
}

CborResult<void> skip_byte_list(CborReader& r) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major == Major::kBytes) {
    // Every byte is an element in range; only the string's own shape can fail.
    return for_each_chunk(r, *h, [](std::string_view, size_t) -> CborResult<void> { return {}; });
  }
  if (h->major != Major::kArray) return std::unexpected(invalid_type(*h, "array"));
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  // Without a count the end shows only as a break, so each element needs the cursor's look ahead
  // and the fast walk is not used.
  if (h->indefinite) {
    ArrayCursor cur(*h);
    while (true) {
      auto more = cur.next(r);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      auto e = read_u8(r);
      if (!e) return std::unexpected(e.error());
    }
  }
  uint64_t left = h->arg;
  while (left > 0) {
    // An integer below 24 is its head's byte alone; one up to 255 the head 0x18 and a byte.
    const std::span<const uint8_t> rest = r.unread();
    // A reader that checks is charged a unit for each element the loop may walk, before it does:
    // an element of one or two bytes costs about a byte's scan.
    if (!r.charge(std::min<uint64_t>(left, rest.size()))) return std::unexpected(check_stopped());
    // The pointer only looks ahead; the reader's position does not move until the walked bytes are
    // taken below.
    const uint8_t* p = rest.data();
    const uint8_t* const end = p + rest.size();
    while (left > 0 && p != end) {
      const uint8_t b = *p;
      // With three elements left, the bytes 05 18 ff 19 00 07 are walked as 5 and 255; the walk
      // stops at 0x19 with one left, and `read_u8` reads that as 7.
      if (b < 0x18) {
        p += 1;
      } else if (b == 0x18 && end - p >= 2) {
        // The second byte can be any value from 0 to 255, all in range, so it is not examined. If
        // it is missing, the walk stops and the element reader reports the end of input.
        p += 2;
      } else {
        break;
      }
      --left;
    }
    if (p != rest.data()) {
      // The reader must catch up with the walk before `read_u8` runs, or the same elements would
      // be read twice.
      if (auto t = r.take(static_cast<uint64_t>(p - rest.data())); !t) {
        return std::unexpected(t.error());
      }
    }
    // Without this exit the element reader would consume the item after the array.
    if (left == 0) break;
    // Any other form, or the input ending, is left to the element reader and its errors.
    auto e = read_u8(r);
    if (!e) return std::unexpected(e.error());
    // Each round takes at least this one element, so the loop advances even when the walk stopped
    // at its first byte.
    --left;
  }
  return {};
}

}  // namespace quorvex::platform::cbor
