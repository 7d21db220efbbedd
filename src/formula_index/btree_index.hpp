// `BTreeIndex`: an ordered index from `IndexKey` (cross-kind order of `IndexKey`) to the ordered
// set of entry ids filed under it. No key ever holds an empty set.
#pragma once

#include <cstddef>
#include <functional>
#include <map>

#include "formula_index/hash_index.hpp"
#include "formula_index/index_key.hpp"
#include "types/id.hpp"

namespace quorvex::formula_index {

class BTreeIndex {
 public:
  using Map = std::map<IndexKey, EntrySet, std::less<>>;

  void insert(const IndexKey& key, const types::EntryId& id) { map_[key].insert(id); }
  void remove(const IndexKey& key, const types::EntryId& id) {
    auto it = map_.find(key);
    if (it == map_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) map_.erase(it);
  }

  size_t key_count() const { return map_.size(); }
  const EntrySet* find(const IndexKey& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  // The keys in order, with their ids.
  const Map& entries() const { return map_; }

 private:
  Map map_;
};

}  // namespace quorvex::formula_index
