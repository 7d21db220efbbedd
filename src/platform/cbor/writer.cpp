// Canonical CBOR heads and items.
#include "platform/cbor/writer.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace quorvex::platform::cbor {

void CborWriter::head(uint8_t major, uint64_t arg) {
  const uint8_t mt = static_cast<uint8_t>(major << 5);
  if (arg < 24) {
    out_.push_back(static_cast<uint8_t>(mt | arg));
    return;
  }
  int n;
  uint8_t ai;
  if (arg <= 0xFF) {
    n = 1;
    ai = 24;
  } else if (arg <= 0xFFFF) {
    n = 2;
    ai = 25;
  } else if (arg <= 0xFFFFFFFFull) {
    n = 4;
    ai = 26;
  } else {
    n = 8;
    ai = 27;
  }
  out_.push_back(static_cast<uint8_t>(mt | ai));
  for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(arg >> (8 * i)));
}

namespace {

// The half-precision bits of `f` when it holds `f` exactly.
std::optional<uint16_t> exact_half(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const int exp = static_cast<int>((bits >> 23) & 0xFF);
  const uint32_t mant = bits & 0x7FFFFF;
  if (exp == 0xFF) return static_cast<uint16_t>(sign | 0x7C00);  // infinity (NaN handled before)
  if (exp == 0) {
    // Zero; single-precision subnormals lie far below the smallest half.
    if (mant == 0) return sign;
    return std::nullopt;
  }
  const int e = exp - 127;
  if (e >= -14 && e <= 15) {
    if (mant & 0x1FFF) return std::nullopt;
    return static_cast<uint16_t>(sign | ((e + 15) << 10) | (mant >> 13));
  }
  if (e >= -24 && e < -14) {
    // A half subnormal: m × 2^-24 with the full significand shifted into m.
    const uint32_t sig = mant | 0x800000;
    const int shift = -(e + 1);
    if (sig & ((uint32_t{1} << shift) - 1)) return std::nullopt;
    return static_cast<uint16_t>(sign | (sig >> shift));
  }
  return std::nullopt;
}

}  // namespace

void CborWriter::float64(double x) {
  if (std::isnan(x)) {
    out_.insert(out_.end(), {0xF9, 0x7E, 0x00});
    return;
  }
  // A finite double beyond the single range has no narrower form (and must not be converted).
  const bool fits_single = std::isinf(x) || std::fabs(x) <= std::numeric_limits<float>::max();
  const float f = fits_single ? static_cast<float>(x) : 0.0f;
  if (!fits_single || static_cast<double>(f) != x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    out_.push_back(0xFB);
    for (int i = 7; i >= 0; --i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return;
  }
  if (auto h = exact_half(f)) {
    out_.insert(out_.end(), {0xF9, static_cast<uint8_t>(*h >> 8), static_cast<uint8_t>(*h)});
    return;
  }
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  out_.push_back(0xFA);
  for (int i = 3; i >= 0; --i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void CborWriter::int64(int64_t v) {
  if (v >= 0) {
    head(0, static_cast<uint64_t>(v));
  } else {
    head(1, static_cast<uint64_t>(-1 - v));
  }
}

void CborWriter::text(std::string_view s) {
  head(3, s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

void CborWriter::byte_elements(std::span<const uint8_t> b) {
  // A byte from 24 up takes two bytes (0x18 and itself), one below it.
  size_t wide = 0;
  for (const uint8_t x : b) wide += x >= 24;
  const size_t at = out_.size();
  out_.resize(at + b.size() + wide);
  uint8_t* p = out_.data() + at;
  for (const uint8_t x : b) {
    if (x >= 24) *p++ = 0x18;
    *p++ = x;
  }
}

void CborWriter::bytes(std::span<const uint8_t> b) {
  head(2, b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

}  // namespace quorvex::platform::cbor
