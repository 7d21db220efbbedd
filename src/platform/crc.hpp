// CRC-32 (IEEE 802.3, the value zlib's `crc32` gives): every engine that computes it, and the
// algebra that combines checksums of adjacent ranges, for the log frame and the judgement of what
// follows a torn frame.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quorvex::platform {

// CRC-32 of `bytes`, optionally continuing from `crc` (the checksum of the bytes before them).
// Computed by carry-less multiplication where the processor has it, about four times zlib's
// table-driven speed; the same value either way.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// The byte-wise CRC table and seven more, so that the register moves past eight bytes with eight
// independent look-ups instead of eight dependent ones: for the few bytes between places whose
// checksums are known, stepped over millions of times by the judgement of a torn tail. Built once
// (8 KiB); `crc_step_tables` is safe from any thread.
struct CrcStepTables {
  std::array<std::array<uint32_t, 256>, 8> t{};
};
const CrcStepTables& crc_step_tables();

// The register (the checksum inverted) moved past the `n` bytes at `p`. Inline: it is called in
// the judgement's innermost loops.
inline uint32_t crc_step(const CrcStepTables& tables, uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = tables.t;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    w ^= reg;
    reg = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
          t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
  }
  if (n >= 4) {
    uint32_t w = 0;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    w ^= reg;
    reg = t[3][w & 0xFF] ^ t[2][(w >> 8) & 0xFF] ^ t[1][(w >> 16) & 0xFF] ^ t[0][w >> 24];
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) reg = t[0][(reg ^ *p) & 0xFF] ^ (reg >> 8);
  return reg;
}

// Checksums as polynomials over GF(2) modulo the CRC polynomial, in the reflected form of the
// checksums (bit 31 is x^0). With c(a, b) the CRC-32 of the bytes from a to b,
//   c(s, b) = c(s, a)·x^(8(b-a)) + c(a, b),
// so the checksum of any range follows from the checksums of two prefixes and one product (the
// relation zlib's `crc32_combine` uses). Pure functions; safe from any thread.
namespace crc_algebra {

// x^0, the unit of `multiply`.
inline constexpr uint32_t kOne = 1u << 31;

// a·b modulo the CRC polynomial.
uint32_t multiply(uint32_t a, uint32_t b);

// x^(8n): the factor that moves a checksum past `n` bytes.
uint32_t byte_power(uint32_t n);

// The checksum of the bytes from a to b, given `prefix_a` = c(s, a), `prefix_b` = c(s, b) and
// `length` = b - a.
inline uint32_t range(uint32_t prefix_a, uint32_t prefix_b, uint32_t length) {
  return prefix_b ^ multiply(byte_power(length), prefix_a);
}

// x^(8n) for every n from two tables of 2^16 entries (512 KiB), so that asking for a different
// power each time costs one product: for callers that ask for very many. Empty until `build`.
class WidePowers {
 public:
  bool built() const { return !lo_.empty(); }
  void build();
  // Only once built.
  uint32_t operator()(uint32_t n) const { return multiply(lo_[n & 0xFFFF], hi_[n >> 16]); }
  // Loads the two entries `n` needs, so that they are in the cache when asked for (the value is
  // of no use but to keep the loads).
  uint32_t touch(uint32_t n) const { return lo_[n & 0xFFFF] ^ hi_[n >> 16]; }

 private:
  std::vector<uint32_t> lo_;  // x^(8n) for n below 2^16
  std::vector<uint32_t> hi_;  // x^(8n * 2^16) for n below 2^16
};

// a·c for one factor c and any a, by four look-ups (one per byte of a; 4 KiB): for a factor
// used very often.
class ProductTable {
 public:
  // Fills the table for the factor `c` (32 products).
  void build(uint32_t c);
  uint32_t times(uint32_t a) const {
    return t_[0][a & 0xFF] ^ t_[1][(a >> 8) & 0xFF] ^ t_[2][(a >> 16) & 0xFF] ^ t_[3][a >> 24];
  }

 private:
  std::array<std::array<uint32_t, 256>, 4> t_{};
};

}  // namespace crc_algebra
}  // namespace quorvex::platform
