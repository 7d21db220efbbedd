// The formula dependency graph: for each formula column, the formula columns whose formulas read
// it. The scheduler walks it to find every column a cell change makes stale.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "types/id.hpp"

namespace quorvex::formula_incr {

// One column of one sheet. Compared and hashed by both identifiers.
struct ColumnKey {
  types::SheetId sheet_id;
  types::HeaderId header_id;
  bool operator==(const ColumnKey&) const = default;
};

struct ColumnKeyHash {
  std::size_t operator()(const ColumnKey& key) const noexcept;
};

using ColumnKeySet = std::unordered_set<ColumnKey, ColumnKeyHash>;

// A plain value with no lock of its own: the scheduler guards its graph with the graph lock, and
// every reader or writer of that graph holds it (see `IncrementalScheduler::lock_graph`).
class DependencyGraph {
 public:
  // Records that the formula of `depender` reads `source`. Recording an edge twice keeps one.
  void add_depender(const ColumnKey& source, const ColumnKey& depender);

  // Every key that depends on `key` directly or through other keys, breadth first, each at most
  // once. Within the direct dependers of one key the order is the set's iteration order, which
  // is not fixed. `key` itself is in the list only when it depends on itself through a cycle,
  // and then at the point where the walk first reaches it.
  std::vector<ColumnKey> transitive_dependers(const ColumnKey& key) const;

  // Key -> the keys whose formulas read it. A key without an entry has no dependers.
  std::unordered_map<ColumnKey, ColumnKeySet, ColumnKeyHash> dependers;
};

}  // namespace quorvex::formula_incr
