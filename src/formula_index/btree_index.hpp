// `BTreeIndex`: an ordered index from `IndexKey` (its cross-kind order) to the ordered set of
// entry ids filed under it.
#pragma once

#include <functional>
#include <map>

#include "formula_index/index_key.hpp"
#include "formula_index/keyed_sets.hpp"

namespace quorvex::formula_index {

class BTreeIndex : public KeyedSets<std::map<IndexKey, EntrySet, std::less<>>> {};

}  // namespace quorvex::formula_index
