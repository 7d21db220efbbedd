// `HashIndex`: an equality index from `IndexKey` to the ordered set of entry ids filed under it.
// Keys are hashed with random keys chosen when the index is made.
#pragma once

#include <unordered_map>

#include "formula_index/index_key.hpp"
#include "formula_index/keyed_sets.hpp"

namespace quorvex::formula_index {

class HashIndex : public KeyedSets<std::unordered_map<IndexKey, EntrySet, KeyedHash>> {
 public:
  HashIndex() : KeyedSets(Storage(0, KeyedHash::random())) {}
};

}  // namespace quorvex::formula_index
