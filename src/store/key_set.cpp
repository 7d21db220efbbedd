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

// Slots keep their hash, so growth and removal never touch the keys' bytes.
constexpr auto slot_hash = [](const auto& slot) { return slot.hash; };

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

bool KeySet::holds_packed(const Slot& slot, uint64_t hash) const {
  const auto body = static_cast<uint32_t>(scratch_.size() - 4);
  return slot.hash == hash && packed_length(slot.key) == body &&
         std::memcmp(slot.key + 4, scratch_.data() + 4, body) == 0;
}

const uint8_t* KeySet::store_packed() {
  size_t n = scratch_.size();
  if (blocks_.empty() || block_size_ - block_used_ < n) {
    block_size_ = std::max(kBlockSize, n);
    // Only the bytes up to `block_used_` are ever read, so the block is not zeroed first.
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(block_size_));
    block_used_ = 0;
  }
  uint8_t* at = blocks_.back().get() + block_used_;
  std::memcpy(at, scratch_.data(), n);
  block_used_ += n;
  stored_bytes_ += n;
  return at;
}

void KeySet::compact() {
  std::vector<std::unique_ptr<uint8_t[]>> old = std::move(blocks_);
  blocks_.clear();
  block_used_ = block_size_ = 0;
  stored_bytes_ = dead_bytes_ = 0;
  slots_.for_each([&](Slot& s) {
    scratch_.assign(s.key, s.key + 4 + packed_length(s.key));
    s.key = store_packed();
  });
}

bool KeySet::insert(const StoreKey& key) {
  pack(key);
  const uint64_t h = hash_key(key, seed_);
  return slots_
      .find_or_insert(
          h, [&](const Slot& s) { return holds_packed(s, h); },
          [&] {
            return Slot{h, store_packed()};
          },
          slot_hash)
      .second;
}

bool KeySet::erase(const StoreKey& key) {
  if (slots_.size() == 0) return false;
  pack(key);
  const uint64_t h = hash_key(key, seed_);
  Slot* found = slots_.find(h, [&](const Slot& s) { return holds_packed(s, h); });
  if (found == nullptr) return false;
  dead_bytes_ += 4 + packed_length(found->key);
  slots_.erase(found, slot_hash);
  if (dead_bytes_ > kMinReclaim && dead_bytes_ > stored_bytes_ - dead_bytes_) compact();
  return true;
}

}  // namespace quorvex::store
