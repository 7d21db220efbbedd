// `HashIndex`: an equality index from `IndexKey` to the ordered set of entry ids filed under it.
// Keys are hashed with random keys chosen when the index is made; no key ever holds an empty set.
#pragma once

#include <cstddef>
#include <set>
#include <unordered_map>

#include "formula_index/index_key.hpp"
#include "types/id.hpp"

namespace quorvex::formula_index {

using EntrySet = std::set<types::EntryId>;

class HashIndex {
 public:
  HashIndex() : map_(0, KeyedHash::random()) {}

  // Adds `id` under `key` (once, however often it is inserted).
  void insert(const IndexKey& key, const types::EntryId& id) { map_[key].insert(id); }
  // Removes `id` from `key`'s set, and the key once its set is empty; absent key or id: nothing.
  void remove(const IndexKey& key, const types::EntryId& id) {
    auto it = map_.find(key);
    if (it == map_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) map_.erase(it);
  }

  // Distinct keys held.
  size_t key_count() const { return map_.size(); }
  // The ids filed under `key`; null when it holds none.
  // Every key with its ids, in no particular order.
  const std::unordered_map<IndexKey, EntrySet, KeyedHash>& entries() const { return map_; }
  const EntrySet* find(const IndexKey& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<IndexKey, EntrySet, KeyedHash> map_;
};

}  // namespace quorvex::formula_index
