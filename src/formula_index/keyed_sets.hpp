// The shared body of both value indexes: a map from `IndexKey` to the ordered set of entry ids
// filed under it, where no key ever holds an empty set.
#pragma once

#include <cstddef>
#include <set>
#include <utility>

#include "formula_index/index_key.hpp"
#include "types/id.hpp"

namespace quorvex::formula_index {

using EntrySet = std::set<types::EntryId>;

template <class Map>
class KeyedSets {
 public:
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
  const EntrySet* find(const IndexKey& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  // Every key with its ids (in key order for the ordered index).
  const Map& entries() const { return map_; }

 protected:
  using Storage = Map;
  KeyedSets() = default;
  explicit KeyedSets(Map map) : map_(std::move(map)) {}

 private:
  Map map_;
};

}  // namespace quorvex::formula_index
