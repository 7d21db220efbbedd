// CRC-32 (IEEE 802.3, the value zlib's `crc32` gives) and the algebra that combines checksums of
// adjacent ranges, for the log frame and the judgement of what follows a torn frame.
#pragma once

#include <cstdint>
#include <span>

namespace quorvex::platform::frame {

// CRC-32 of `bytes`, optionally continuing from `crc` (the checksum of the bytes before them).
// Computed by carry-less multiplication where the processor has it, about four times zlib's
// table-driven speed; the same value either way.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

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

}  // namespace crc_algebra
}  // namespace quorvex::platform::frame
