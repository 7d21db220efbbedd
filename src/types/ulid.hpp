// ULID: an unsigned 128-bit value written as 26 Crockford base-32 characters; new values carry
// the Unix time in milliseconds in their top 48 bits and 80 random bits below.
#pragma once

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorvex::types {

__extension__ using Uint128 = unsigned __int128;

// Why a ULID text did not decode. Plain value, no cause.
class UlidDecodeError {
 public:
  enum class Kind : uint8_t {
    InvalidLength,  // not exactly 26 bytes
    InvalidChar,    // a byte outside the alphabet, or a first digit above 7
  };

  constexpr explicit UlidDecodeError(Kind kind) : kind_(kind) {}

  constexpr Kind kind() const { return kind_; }
  // "invalid length" or "invalid character".
  std::string message() const;
  // The kind's name: "InvalidLength" or "InvalidChar".
  std::string debug_string() const;

  constexpr bool operator==(const UlidDecodeError&) const = default;

 private:
  Kind kind_;
};

class Ulid {
 public:
  static constexpr std::size_t kTextLength = 26;
  // Crockford's base 32: ascending ASCII order, so text order equals numeric order.
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

  // The zero value.
  constexpr Ulid() = default;
  constexpr explicit Ulid(Uint128 value) : value_(value) {}
  // Top 48 bits from `millis` (higher bits dropped), low 80 bits from `random` (higher dropped).
  static constexpr Ulid from_parts(uint64_t millis, Uint128 random) {
    constexpr Uint128 kRandomMask = (Uint128{1} << 80) - 1;
    return Ulid((Uint128{millis & kMillisMask} << 80) | (random & kRandomMask));
  }

  // A new value from the wall clock (a clock before the epoch counts as 0) and 80 bits of the
  // calling thread's generator, which is seeded from the operating system. No lock is taken.
  static Ulid generate();

  // Reads 26 bytes of the alphabet in either case. The length is checked before any byte.
  static std::expected<Ulid, UlidDecodeError> decode(std::string_view text);

  // The 26 upper-case characters; no heap memory.
  std::array<char, kTextLength> encode() const;
  // Appends the 26 characters to `out`.
  void append_to(std::string& out) const;
  std::string to_string() const;
  // "Ulid(<value in decimal>)".
  std::string debug_string() const;

  constexpr Uint128 value() const { return value_; }
  constexpr uint64_t high() const { return static_cast<uint64_t>(value_ >> 64); }
  constexpr uint64_t low() const { return static_cast<uint64_t>(value_); }
  // The top 48 bits: milliseconds since the Unix epoch for generated values.
  constexpr uint64_t timestamp_ms() const { return static_cast<uint64_t>(value_ >> 80); }

  constexpr bool operator==(const Ulid&) const = default;
  constexpr std::strong_ordering operator<=>(const Ulid& other) const {
    return value_ <=> other.value_;
  }

 private:
  static constexpr uint64_t kMillisMask = (uint64_t{1} << 48) - 1;
  Uint128 value_ = 0;
};

// The unsigned decimal digits of a 128-bit value.
std::string uint128_to_decimal(Uint128 value);

// Hash of the 16 bytes of a value (never of its text).
constexpr std::size_t hash_ulid(const Ulid& u) {
  // Generated values are already random in their low 80 bits; fold the halves with a
  // multiplicative mix so that hand-made small values spread too.
  uint64_t h = u.low() ^ (u.high() * 0x9E3779B97F4A7C15ULL);
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

}  // namespace quorvex::types

template <>
struct std::hash<quorvex::types::Ulid> {
  std::size_t operator()(const quorvex::types::Ulid& u) const noexcept {
    return quorvex::types::hash_ulid(u);
  }
};

// Formats as the 26-character text.
template <>
struct fmt::formatter<quorvex::types::Ulid> : fmt::formatter<std::string_view> {
  auto format(const quorvex::types::Ulid& u, fmt::format_context& ctx) const {
    auto text = u.encode();
    return fmt::formatter<std::string_view>::format(std::string_view(text.data(), text.size()),
                                                    ctx);
  }
};
