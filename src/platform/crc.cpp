#include "platform/crc.hpp"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace quorvex::platform {
namespace {

#if defined(__x86_64__)
// CRC-32 of whole 16-byte blocks by carry-less multiplication, folding four blocks at a time
// (Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"). `len` is a
// multiple of 16 and at least 16 (below 64 one lane is folded: the judgement of a torn tail
// checksums many short ranges); `crc` and the result are the raw register (not inverted).
#define QX_CLMUL __attribute__((target("pclmul,sse4.1")))

QX_CLMUL inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QX_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next),
                       _mm_clmulepi64_si128(x, k, 0x00));
}

QX_CLMUL uint32_t crc32_fold(const uint8_t* buf, size_t len, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2;
  __m128i k;
  if (len >= 64) {
    x2 = load(buf + 16);
    __m128i x3 = load(buf + 32);
    __m128i x4 = load(buf + 48);
    buf += 64;
    len -= 64;
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; len >= 64; buf += 64, len -= 64) {
      x1 = fold(x1, k, load(buf));
      x2 = fold(x2, k, load(buf + 16));
      x3 = fold(x3, k, load(buf + 32));
      x4 = fold(x4, k, load(buf + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
  } else {
    // Fewer than four blocks: one lane from the start.
    buf += 16;
    len -= 16;
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  }
  for (; len >= 16; buf += 16, len -= 16) x1 = fold(x1, k, load(buf));

  // 128 bits to 64, then Barrett reduction to 32.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// a·b by one carry-less multiplication: shifted left by one, the 64-bit product holds x^0 to
// x^31 in its high half and x^32 to x^63 in its low half, which four steps of the byte-wise CRC
// table (each a multiplication by x^8) bring down to 32 bits.
QX_CLMUL uint32_t multiply_clmul(uint32_t a, uint32_t b) {
  static const z_crc_t* const table = get_crc_table();
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                               _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  const uint64_t m = static_cast<uint64_t>(_mm_cvtsi128_si64(product)) << 1;
  auto low = static_cast<uint32_t>(m);
  for (int k = 0; k < 4; ++k) low = (low >> 8) ^ static_cast<uint32_t>(table[low & 0xFF]);
  return static_cast<uint32_t>(m >> 32) ^ low;
}

#undef QX_CLMUL

bool has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

uint32_t multiply_bitwise(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31;
  uint32_t p = 0;
  if (a == 0) return 0;
  for (;;) {
    if ((a & m) != 0) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return p;
}

// x^(8n) for n below 2^32, as four table look-ups (one per byte of n) and their product.
class BytePowers {
 public:
  BytePowers() {
    uint32_t base = 1u << (31 - 8);  // x^8
    for (auto& table : tables_) {
      table[0] = crc_algebra::kOne;
      for (size_t v = 1; v < 256; ++v) table[v] = multiply_bitwise(table[v - 1], base);
      base = multiply_bitwise(table[255], base);
    }
  }
  uint32_t power(uint32_t n) const {
    uint32_t c = crc_algebra::kOne;
    for (const auto& table : tables_) {
      if ((n & 0xFF) != 0) c = crc_algebra::multiply(table[n & 0xFF], c);
      n >>= 8;
      if (n == 0) break;
    }
    return c;
  }

 private:
  std::array<std::array<uint32_t, 256>, 4> tables_{};
};

}  // namespace

const CrcStepTables& crc_step_tables() {
  static const CrcStepTables tables = [] {
    CrcStepTables s;
    const z_crc_t* base = get_crc_table();
    for (size_t i = 0; i < 256; ++i) s.t[0][i] = static_cast<uint32_t>(base[i]);
    for (size_t k = 1; k < s.t.size(); ++k) {
      for (size_t i = 0; i < 256; ++i)
        s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
    }
    return s;
  }();
  return tables;
}

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  uLong c = crc;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
#if defined(__x86_64__)
  if (left >= 16 && has_clmul()) {
    const size_t whole = left & ~size_t{15};
    c = ~crc32_fold(p, whole, ~crc);
    p += whole;
    left -= whole;
  }
#endif
  // zlib takes a uInt length; feed large inputs in pieces.
  constexpr size_t kPiece = std::numeric_limits<uInt>::max() / 2;
  while (left > 0) {
    size_t n = std::min(left, kPiece);
    c = ::crc32(c, p, static_cast<uInt>(n));
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(c);
}

namespace crc_algebra {

uint32_t multiply(uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  if (has_clmul()) return multiply_clmul(a, b);
#endif
  return multiply_bitwise(a, b);
}

uint32_t byte_power(uint32_t n) {
  static const BytePowers powers;
  return powers.power(n);
}

void WidePowers::build() {
  lo_.resize(size_t{1} << 16);
  hi_.resize(size_t{1} << 16);
  const uint32_t step_lo = byte_power(1);
  const uint32_t step_hi = byte_power(uint32_t{1} << 16);
  lo_[0] = hi_[0] = kOne;
  for (size_t i = 1; i < lo_.size(); ++i) {
    lo_[i] = multiply(lo_[i - 1], step_lo);
    hi_[i] = multiply(hi_[i - 1], step_hi);
  }
}

void ProductTable::build(uint32_t c) {
  // The product is linear in a: each byte's table follows from its eight bits' products.
  for (size_t k = 0; k < t_.size(); ++k) {
    auto& t = t_[k];
    t[0] = 0;
    for (size_t bit = 0; bit < 8; ++bit)
      t[size_t{1} << bit] = multiply(c, uint32_t{1} << (8 * k + bit));
    for (size_t v = 1; v < 256; ++v) t[v] = t[v & (v - 1)] ^ t[v & (~v + 1)];
  }
}

}  // namespace crc_algebra
}  // namespace quorvex::platform
