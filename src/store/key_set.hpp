// `KeySet`: a set of store keys kept only to be counted, packed for memory and speed: each key's
// bytes once in large blocks, a flat open-addressing table (`platform::FlatTable`) of
// (hash, pointer) over them. A check of a
// large store holds every live key at once, so a node and two strings per key would cost several
// cache misses per record and about twice the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/flat_table.hpp"
#include "store/key.hpp"

namespace quorvex::store {

// Keys cannot be read back, only added, removed and counted. Bytes of removed keys are reclaimed
// once they outweigh the live ones, so memory follows the live keys whatever the history. Not
// thread safe; not copyable.
class KeySet {
 public:
  // `seed` keys the hash (see `hash_key`).
  explicit KeySet(uint64_t seed);
  ~KeySet();
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  // Adds `key`; false when it was already there.
  bool insert(const StoreKey& key);
  // Removes `key`; false when it was not there.
  bool erase(const StoreKey& key);
  uint64_t size() const { return slots_.size(); }
  // Bytes held for keys: the live ones and removed ones not yet reclaimed.
  uint64_t stored_bytes() const { return stored_bytes_; }

 private:
  struct Slot {
    uint64_t hash;
    const uint8_t* key;  // a key's packed bytes behind their u32 length; null: free
    bool free() const { return key == nullptr; }
  };

  // The packed form of `key` in `scratch_`: kind, the sheet's ULID for sheet keys, the namespace
  // behind its length, the id. Two keys are equal when these bytes are.
  void pack(const StoreKey& key);
  // Whether `slot` holds the key packed in `scratch_`, whose hash is `hash`.
  bool holds_packed(const Slot& slot, uint64_t hash) const;
  const uint8_t* store_packed();
  void compact();

  uint64_t seed_;
  platform::FlatTable<Slot> slots_;
  std::vector<uint8_t> scratch_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t block_used_ = 0;  // bytes taken in the last block
  size_t block_size_ = 0;  // capacity of the last block
  uint64_t stored_bytes_ = 0;
  uint64_t dead_bytes_ = 0;  // of `stored_bytes_`, those of removed keys
};

}  // namespace quorvex::store
