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

std::expected<Ulid, UlidDecodeError> Ulid::decode(std::string_view text) {
  if (text.size() != kTextLength) {
    return std::unexpected(UlidDecodeError(UlidDecodeError::Kind::InvalidLength));
  }
  uint8_t first = kDecodeTable[static_cast<uint8_t>(text[0])];
  if (first > 7) return std::unexpected(UlidDecodeError(UlidDecodeError::Kind::InvalidChar));
  Uint128 value = first;
  for (std::size_t i = 1; i < kTextLength; ++i) {
    uint8_t digit = kDecodeTable[static_cast<uint8_t>(text[i])];
    if (digit == kInvalid) {
      return std::unexpected(UlidDecodeError(UlidDecodeError::Kind::InvalidChar));
    }
    value = (value << 5) | digit;
  }
  return Ulid(value);
}

std::array<char, Ulid::kTextLength> Ulid::encode() const {
  std::array<char, kTextLength> out{};
  Uint128 v = value_;
  for (std::size_t i = kTextLength; i-- > 0;) {
    out[i] = kAlphabet[static_cast<std::size_t>(v & 31)];
    v >>= 5;
  }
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
