// Schemas of the data-graph answer: nodes with kind, role and lineage, and directed edges with
// their extraction badges.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct GraphNodeKind {
  static Schema compose();
};
struct GraphNodeRole {
  static Schema compose();
};
struct NodeLineage {
  static Schema compose();
};
struct GraphNode {
  static Schema compose();
};
struct GraphEdgeKind {
  static Schema compose();
};
struct ExtractionBadge {
  static Schema compose();
};
struct GraphEdge {
  static Schema compose();
};
struct DataGraphResponse {
  static Schema compose();
};

}  // namespace quorvex::api::dto
