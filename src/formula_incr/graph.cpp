// Breadth-first walk of the dependency edges.
#include "formula_incr/graph.hpp"

#include <deque>
#include <functional>

namespace quorvex::formula_incr {

std::size_t ColumnKeyHash::operator()(const ColumnKey& key) const noexcept {
  const std::size_t sheet = std::hash<types::SheetId>{}(key.sheet_id);
  const std::size_t header = std::hash<types::HeaderId>{}(key.header_id);
  // Order-sensitive mix so that (a, b) and (b, a) land apart.
  return sheet ^ (header + 0x9E3779B97F4A7C15ULL + (sheet << 6) + (sheet >> 2));
}

void DependencyGraph::add_depender(const ColumnKey& source, const ColumnKey& depender) {
  dependers[source].insert(depender);
}

std::vector<ColumnKey> DependencyGraph::transitive_dependers(const ColumnKey& key) const {
  std::vector<ColumnKey> result;
  if (dependers.empty()) return result;
  // The start key is deliberately not marked seen: a cycle back to it must report it once.
  ColumnKeySet seen;
  std::deque<ColumnKey> frontier{key};
  while (!frontier.empty()) {
    const ColumnKey current = frontier.front();
    frontier.pop_front();
    auto it = dependers.find(current);
    if (it == dependers.end()) continue;
    for (const ColumnKey& next : it->second) {
      if (!seen.insert(next).second) continue;
      result.push_back(next);
      frontier.push_back(next);
    }
  }
  return result;
}

}  // namespace quorvex::formula_incr
