// ULID text codec, decimal debug form and per-thread generation.
#include "types/ulid.hpp"

#include <unistd.h>

#include <chrono>
#include <random>

#if defined(__APPLE__)
#include <sys/random.h>
#endif

namespace quorvex::types {
namespace {

constexpr uint8_t kInvalid = 0xFF;

// Digit value of every byte; letters of the alphabet in both cases, everything else invalid
// (I, L, O and U are not read as 1 or 0).
constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  for (auto& t : table) t = kInvalid;
  for (uint8_t i = 0; i < Ulid::kAlphabet.size(); ++i) {
    char c = Ulid::kAlphabet[i];
    table[static_cast<uint8_t>(c)] = i;
    if (c >= 'A' && c <= 'Z') table[static_cast<uint8_t>(c - 'A' + 'a')] = i;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = make_decode_table();

uint64_t wall_clock_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<uint64_t>(millis);
}

std::mt19937_64 seeded_generator() {
  std::array<uint32_t, 16> seed{};
  if (getentropy(seed.data(), sizeof(seed)) != 0) {
    std::random_device device;
    for (auto& word : seed) word = device();
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  return std::mt19937_64(sequence);
}

}  // namespace

std::string UlidDecodeError::message() const {
  return kind_ == Kind::InvalidLength ? "invalid length" : "invalid character";
}

std::string UlidDecodeError::debug_string() const {
  return kind_ == Kind::InvalidLength ? "InvalidLength" : "InvalidChar";
}

Ulid Ulid::generate() {
  thread_local std::mt19937_64 generator = seeded_generator();
  Uint128 random = (Uint128{generator()} << 64) | generator();
  return from_parts(wall_clock_millis(), random);
}

// The 26 characters split into three runs that each fit 64 bits (8 + 9 + 9 characters: 38, 45
// and 45 bits), so that no step shifts a 128-bit value.
namespace {
constexpr unsigned kRunBits = 45;
constexpr uint64_t kRunMask = (uint64_t{1} << kRunBits) - 1;
}  // namespace

std::expected<Ulid, UlidDecodeError> Ulid::decode(std::string_view text) {
  if (text.size() != kTextLength) {
    return std::unexpected(UlidDecodeError(UlidDecodeError::Kind::InvalidLength));
  }
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // The first character carries the top 3 bits only.
  if (kDecodeTable[p[0]] > 7) {
    return std::unexpected(UlidDecodeError(UlidDecodeError::Kind::InvalidChar));
  }
  // Every valid digit is below 32: one OR of all of them shows an invalid one.
  uint8_t seen = 0;
  auto run = [&](size_t from, size_t to) {
    uint64_t v = 0;
    for (size_t i = from; i < to; ++i) {
      const uint8_t digit = kDecodeTable[p[i]];
      seen |= digit;
      v = (v << 5) | (digit & 31);
    }
    return v;
  };
  const uint64_t high = run(0, 8);
  const uint64_t middle = run(8, 17);
  const uint64_t low = run(17, kTextLength);
  if (seen >= 32) return std::unexpected(UlidDecodeError(UlidDecodeError::Kind::InvalidChar));
  return Ulid((Uint128{high} << (2 * kRunBits)) | (Uint128{middle} << kRunBits) | low);
}

std::array<char, Ulid::kTextLength> Ulid::encode() const {
  std::array<char, kTextLength> out{};
  auto run = [&](uint64_t v, size_t from, size_t to) {
    for (size_t i = to; i-- > from;) {
      out[i] = kAlphabet[static_cast<size_t>(v & 31)];
      v >>= 5;
    }
  };
  run(static_cast<uint64_t>(value_ >> (2 * kRunBits)), 0, 8);
  run(static_cast<uint64_t>(value_ >> kRunBits) & kRunMask, 8, 17);
  run(static_cast<uint64_t>(value_) & kRunMask, 17, kTextLength);
  return out;
}

void Ulid::append_to(std::string& out) const {
  auto text = encode();
  out.append(text.data(), text.size());
}

std::string Ulid::to_string() const {
  auto text = encode();
  return std::string(text.data(), text.size());
}

std::string Ulid::debug_string() const { return "Ulid(" + uint128_to_decimal(value_) + ")"; }

std::string uint128_to_decimal(Uint128 value) {
  char buffer[40];  // 2^128 has 39 digits
  std::size_t pos = sizeof(buffer);
  do {
    buffer[--pos] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(buffer + pos, sizeof(buffer) - pos);
}

}  // namespace quorvex::types
