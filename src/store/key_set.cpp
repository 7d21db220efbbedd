#include "store/key_set.hpp"

#include <algorithm>
#include <cstring>

namespace quorvex::store {
namespace {

// Keys are packed into blocks of this size (a larger key gets a block of its own).
constexpr size_t kBlockSize = 1 << 20;
// Removed keys' bytes are reclaimed only past this much, so a few deletes never cost a copy.
constexpr uint64_t kMinReclaim = 4 << 20;

uint32_t packed_length(const uint8_t* p) {
  uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, sizeof v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

KeySet::KeySet(uint64_t seed) : seed_(seed) {}
KeySet::~KeySet() = default;

void KeySet::pack(const StoreKey& key) {
  scratch_.clear();
  append_u32(scratch_, 0);
  scratch_.push_back(static_cast<uint8_t>(key.kind));
  if (key.kind == StoreKey::Kind::Sheet) {
    types::Uint128 v = key.sheet_id.ulid().value();
    for (int shift = 120; shift >= 0; shift -= 8)
      scratch_.push_back(static_cast<uint8_t>(v >> shift));
  }
  // A text longer than 4 GiB cannot come out of a log frame, whose payload is shorter than that.
  append_u32(scratch_, static_cast<uint32_t>(key.ns.size()));
  scratch_.insert(scratch_.end(), key.ns.begin(), key.ns.end());
  scratch_.insert(scratch_.end(), key.id.begin(), key.id.end());
  auto body = static_cast<uint32_t>(scratch_.size() - 4);
  std::memcpy(scratch_.data(), &body, sizeof body);
}

size_t KeySet::find(uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t body = static_cast<uint32_t>(scratch_.size() - 4);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.key == nullptr) return i;
    if (s.hash == hash && packed_length(s.key) == body &&
        std::memcmp(s.key + 4, scratch_.data() + 4, body) == 0) {
      return i;
    }
  }
}

const uint8_t* KeySet::store_packed() {
  size_t n = scratch_.size();
  if (blocks_.empty() || block_size_ - block_used_ < n) {
    block_size_ = std::max(kBlockSize, n);
    blocks_.push_back(std::make_unique<uint8_t[]>(block_size_));
    block_used_ = 0;
  }
  uint8_t* at = blocks_.back().get() + block_used_;
  std::memcpy(at, scratch_.data(), n);
  block_used_ += n;
  stored_bytes_ += n;
  return at;
}

void KeySet::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.key == nullptr) continue;
    size_t i = s.hash & mask;
    while (slots_[i].key != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void KeySet::compact() {
  std::vector<std::unique_ptr<uint8_t[]>> old = std::move(blocks_);
  blocks_.clear();
  block_used_ = block_size_ = 0;
  stored_bytes_ = dead_bytes_ = 0;
  for (Slot& s : slots_) {
    if (s.key == nullptr) continue;
    scratch_.assign(s.key, s.key + 4 + packed_length(s.key));
    s.key = store_packed();
  }
}

bool KeySet::insert(const StoreKey& key) {
  if ((size_ + 1) * 2 > slots_.size()) grow();
  pack(key);
  uint64_t h = hash_key(key, seed_);
  size_t i = find(h);
  if (slots_[i].key != nullptr) return false;
  slots_[i] = Slot{h, store_packed()};
  ++size_;
  return true;
}

bool KeySet::erase(const StoreKey& key) {
  if (size_ == 0) return false;
  pack(key);
  size_t i = find(hash_key(key, seed_));
  if (slots_[i].key == nullptr) return false;
  dead_bytes_ += 4 + packed_length(slots_[i].key);
  // Backward-shift deletion: later keys of the probe run move up into the hole, unless their own
  // home slot lies after it, so every key stays reachable from its home without tombstones.
  const size_t mask = slots_.size() - 1;
  for (size_t j = (i + 1) & mask; slots_[j].key != nullptr; j = (j + 1) & mask) {
    size_t home = slots_[j].hash & mask;
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --size_;
  if (dead_bytes_ > kMinReclaim && dead_bytes_ > stored_bytes_ - dead_bytes_) compact();
  return true;
}

}  // namespace quorvex::store
