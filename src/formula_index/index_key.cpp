/*
 * Gives index keys their equality, their order across kinds and a keyed hash, and derives a key
 * from a cell. Equality and order look at the variant position or its rank first, and read the
 * payloads only once both sides hold the same alternative. Hashing streams the bytes that
 * hash_into picks through a SipHasher seeded with the two keys of the KeyedHash.
 */
#include "formula_index/index_key.hpp"

#include <cstring>
#include <random>

namespace quorvex::formula_index {

namespace {

// Rank of each declared alternative in the key order: Bool < Decimal < DateTime < Text < Id.
constexpr int kRank[] = {3, 1, 0, 2, 4};

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Streaming SipHash-1-3 (one compression round per block, three finalisation rounds).
class SipHasher {
 public:
  SipHasher(uint64_t k0, uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  // Collects bytes into 8-byte blocks across calls, so the hash depends on the byte sequence and
  // not on how it was split: writes of 3 and 5 bytes equal one write of 8.
  void write(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    total_ += n;
    while (n > 0) {
      const size_t take = std::min(n, size_t{8} - tail_len_);
      std::memcpy(tail_ + tail_len_, p, take);
      tail_len_ += take;
      p += take;
      n -= take;
      if (tail_len_ == 8) {
        uint64_t m;
        std::memcpy(&m, tail_, 8);
        block(m);
        tail_len_ = 0;
      }
    }
  }

  uint64_t finish() {
    // At most 7 bytes are left over, so the top byte is free for the length modulo 256. A boolean
    // key feeds 8 + 1 bytes: the length byte is 9 and the lowest byte holds the 0 or 1.
    uint64_t b = static_cast<uint64_t>(total_ & 0xFF) << 56;
    for (size_t i = 0; i < tail_len_; ++i) b |= static_cast<uint64_t>(tail_[i]) << (8 * i);
    block(b);
    v2_ ^= 0xFF;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void block(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint8_t tail_[8] = {};
  size_t tail_len_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

bool operator==(const IndexKey& a, const IndexKey& b) {
  if (a.value_.index() != b.value_.index()) return false;
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return x == std::get<T>(b.value_);
      },
      a.value_);
}

std::weak_ordering operator<=>(const IndexKey& a, const IndexKey& b) {
  // The declaration position is mapped to a rank: a text at position 0 gets 3 and a bool at
  // position 2 gets 0, so a bool sorts before a text.
  const int ra = kRank[a.value_.index()];
  const int rb = kRank[b.value_.index()];
  if (ra != rb) return ra <=> rb;
  switch (a.value_.index()) {
    case 0: {
      // Byte order: compare as unsigned bytes.
      const auto& x = std::get<0>(a.value_);
      const auto& y = std::get<0>(b.value_);
      const size_t n = std::min(x.size(), y.size());
      const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
      if (c != 0) return c <=> 0;
      // Equal over the shared length, so the shorter text comes first: ab before abc.
      return x.size() <=> y.size();
    }
    case 1:
      return std::get<1>(a.value_) <=> std::get<1>(b.value_);
    case 2:
      return std::get<2>(a.value_) <=> std::get<2>(b.value_);
    case 3:
      return std::get<3>(a.value_) <=> std::get<3>(b.value_);
    default:
      return std::get<4>(a.value_) <=> std::get<4>(b.value_);
  }
}

std::optional<IndexKey> key_of(const types::CellValue& cell) {
  using types::CellKind;
  switch (cell.kind()) {
    case CellKind::Text:
      return IndexKey::text(*cell.get_if<std::string>());
    case CellKind::Number:
      return IndexKey::decimal(*cell.get_if<platform::Decimal>());
    case CellKind::Bool:
      return IndexKey::boolean(*cell.get_if<bool>());
    case CellKind::Date:
      return IndexKey::date_time(*cell.get_if<types::DateTime>());
    case CellKind::Select:
      return IndexKey::id(cell.get_if<types::SelectOptionId>()->ulid().value());
    default:
      return std::nullopt;
  }
}

KeyedHash KeyedHash::random() {
  thread_local uint64_t k0 = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) | rd();
  }();
  thread_local const uint64_t k1 = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) | rd();
  }();
  // Successive indexes made on one thread share k1 but get k0 values one apart, so they are keyed
  // differently without new random draws.
  return KeyedHash{k0++, k1};
}

// Must agree with equality: hash_into normalises decimals, so 1.5 and 1.50, which compare equal,
// feed the same bytes.
size_t KeyedHash::operator()(const IndexKey& key) const {
  SipHasher h(k0, k1);
  key.hash_into(h);
  return static_cast<size_t>(h.finish());
}

}  // namespace quorvex::formula_index
