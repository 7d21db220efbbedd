/*
 * Describes the answer that draws a workspace as a graph of sheets and the flows between them.
 * DataGraphResponse is the root: it holds a flat list of nodes and a flat list of edges, and an
 * edge finds its two ends by comparing from and to with the sheetId of the nodes. Nodes and edges
 * refer to their enums, lineage and badge by schema name, so each name used in a ref must match a
 * published schema. The compose functions are stateless and do not call each other.
 */
#include "api/dto/data_graph.hpp"

namespace quorvex::api::dto {

// The strings are written out here and not taken from a table, so they have to be kept equal to
// what the server sends. The value "extraction_target" tells how the rows came about; what the
// table is for is told by GraphNodeRole.
Schema GraphNodeKind::compose() {
  return Schema::string_enum({"normal", "derived", "extraction_target", "intermediate"})
      .description("What produces a node's rows — drives the icon and the accent colour.");
}

// The first five values follow the chain in the description from collect to publish, and "plain"
// stands for none of its stages. The list is closed, so a new role has to be added here before a
// client that checks against the schema will accept it.
Schema GraphNodeRole::compose() {
  return Schema::string_enum({"raw_sink", "clean_source", "process_table", "acceptance_gate",
                              "result_table", "plain"})
      .description(
          "What a node **is for** in the pipeline — its position in the\n"
          "collect → clean → extract → accept → publish chain (ADR 0062).\n"
          "\n"
          "[`GraphNodeKind`] answers \"what produced these rows\" (a mechanism);\n"
          "`GraphNodeRole` answers \"what is this table for\" (a product role). The two\n"
          "are deliberately separate: the same mechanism serves several roles (a\n"
          "`Derived` sheet can be a clean source, an acceptance gate, or a result\n"
          "table) and the same role can be reached by several mechanisms.\n"
          "\n"
          "**The server decides this once.** Before ADR 0062 the frontend re-derived\n"
          "these roles from the graph's shape in six places (`!isDerived && has\n"
          "_status` ⇒ process table, `source.kind == intermediate` ⇒ result table, …);\n"
          "a heuristic that guesses right is still a second copy of the product's\n"
          "semantics living in the render layer. Roles are computed here, from the\n"
          "same structure that built the chain.\n"
          "\n"
          "Exactly one role per node. See `role_of` in the server's data-graph routes for the "
          "precedence order and why it is what it is.");
}

// Suppose extraction D reads sheet S and writes sheet P, and gate G is derived from P. P and G
// then carry the same three ids: D, S and P. On P the processSheetId equals the node's own
// sheetId, while on G it points back to the head of the chain. The three fields are all required,
// so a lineage is either complete or not there at all.
Schema NodeLineage::compose() {
  return RecordSchema()
      .required("derivationId", Schema::ref("DerivationId")
                                    .description("The extraction (derivation) this node hangs "
                                                 "off."))
      .required("sourceSheetId",
                Schema::ref("SheetId").description(
                    "The sheet that extraction reads — where 待处理 physically lives."))
      .required("processSheetId",
                Schema::ref("SheetId").description(
                    "The extraction's target (the process table) — the node itself when\n"
                    "`role == process_table`, the chain head otherwise."))
      .build(
          "Which pipeline a process/gate/result node belongs to.\n"
          "\n"
          "Every node downstream of an extraction inherits the extraction's identity,\n"
          "so a client never has to walk derived edges backwards to answer \"which\n"
          "recipe produced this, and what did it read\". That backwards walk existed in\n"
          "two places (the `_source` column's row labels, the config panel's ancestry\n"
          "line) with a hop limit and a cycle guard — a private re-implementation of a\n"
          "fact the server already had.");
}

// Fields that only some sheets have are optional and may also be null, so a client must treat a
// missing description or lineage like a null one. The lineage goes through null_or because a
// reference has no type of its own that could be widened with null. Both counts have a minimum of
// 0, which an empty sheet reaches.
Schema GraphNode::compose() {
  return RecordSchema()
      .required("sheetId", Schema::ref("SheetId"))
      .required("name", Schema::string())
      .optional("description", Schema::string().or_null())
      .required("rowCount", Schema::integer().minimum(0).description(
                                "Live row count (same figure the sheet header shows)."))
      .required("columnCount",
                Schema::integer().minimum(0).description(
                    "Live column count. A row count alone cannot show the other half of what\n"
                    "happens to a table: a transform grows a **new** table (rows change), a\n"
                    "lookup / formula / ranking column makes **this** table wider (rows do\n"
                    "not). The production canvas states both on the node, so adding a column\n"
                    "is visible on the map and not only inside the grid."))
      .required("kind", Schema::ref("GraphNodeKind"))
      .required(
          "role",
          Schema::ref("GraphNodeRole")
              .description("ADR 0062 — the node's product role, decided server-side. Clients read\n"
                           "this instead of re-inferring it from `kind` + column shape."))
      .optional(
          "lineage",
          Schema::null_or(
              Schema::ref("NodeLineage")
                  .description(
                      "ADR 0062 — set for `process_table` / `acceptance_gate` / `result_table`\n"
                      "nodes: which extraction they belong to and what it reads.")))
      .required("appendOnly",
                Schema::boolean().description(
                    "ADR 0059 v4 ⑥ — `true` for append-only raw sinks (\"只进不改\")."))
      .required("updatedAt", Schema::string().format("date-time"))
      .build("One sheet in the workspace.");
}

// The kind tells a client which extra field of GraphEdge to look for: transform for "derived",
// badge for "extraction" and columns for "formula".
Schema GraphEdgeKind::compose() {
  return Schema::string_enum({"derived", "extraction", "formula"})
      .description(
          "Edge flavour. Deliberately parallel to the three ways a row can come to\n"
          "exist in quorvex: an engine derived it, an agent extracted it, or a\n"
          "formula reads it from elsewhere.");
}

// The four totals count rows in two different tables and must not be added across them. With 10
// source rows, 7 covered and 3 pending, and two outputs per covered row, the target holds 14 rows,
// which could be 12 accepted and 2 rejected. The flags halted, disabled and draft are separate and
// required, so a client has to look at each to say why a line is not running. The reasons are
// optional and may be null.
Schema ExtractionBadge::compose() {
  return RecordSchema()
      .required("derivationId", Schema::ref("DerivationId"))
      .required("name", Schema::string())
      .required("version", Schema::integer().format("int32").minimum(0))
      .required("coveredTotal", Schema::integer().minimum(0).description(
                                    "Source rows accepted under this recipe version."))
      .required("pendingTotal", Schema::integer().minimum(0).description(
                                    "Source rows not yet covered — the \"待处理\" figure."))
      .required("acceptedTotal",
                Schema::integer().minimum(0).description(
                    "Target-table rows with `_status = accepted` (live, non-deleted). The\n"
                    "quality half of the badge: `covered_total` counts *source* rows, this\n"
                    "counts *produced* rows, and the two differ once a source row yields\n"
                    "several outputs."))
      .required("rejectedTotal",
                Schema::integer().minimum(0).description(
                    "Target-table rows with `_status = rejected` — the figure a reviewer\n"
                    "slices to first."))
      .required("halted", Schema::boolean().description(
                              "ADR 0059 v4 决策 5 — halted edges stop handing out work."))
      .optional("haltReason", Schema::string().or_null())
      .required("disabled",
                Schema::boolean().description(
                    "WP2 — a person stopped this line. Rendered as its own banner chip:\n"
                    "\"已停用\" is a decision, not a failure, and must not read as one."))
      .optional("disabledReason", Schema::string().or_null())
      .required("goldenCount",
                Schema::integer().minimum(0).description(
                    "How many acceptance samples guard this edge (count only — expected\n"
                    "values live behind the human-side review endpoint, never here)."))
      .required("draft",
                Schema::boolean().description(
                    "委托+批改 — an agent drafted this line and nobody has signed its goldens\n"
                    "off yet. It is on the canvas because it exists; it hands out no work,\n"
                    "and the badge has to say which of the two \"not running\" states this is:\n"
                    "「待签收」 waits on the reader, 「已停用」 was the reader's own decision."))
      .build(
          "Live state of an extraction edge — everything the run view's status bar\n"
          "and the graph badge need, without a second `derive status` round trip.");
}

// The link between kind and the three optional fields stands only in their descriptions; the
// schema itself does not tie them together. Note the difference in how absence looks: transform
// and badge may be missing or null, whereas columns may be missing but is never null when present.
Schema GraphEdge::compose() {
  return RecordSchema()
      .required("from", Schema::ref("SheetId"))
      .required("to", Schema::ref("SheetId"))
      .required("kind", Schema::ref("GraphEdgeKind"))
      .optional("transform",
                Schema::object().or_null().description(
                    "`derived` edges only — the raw, externally-tagged `DerivedTransform`\n"
                    "(`{ \"dedupe\": { … } }`). Opaque in OpenAPI; the frontend feeds it to\n"
                    "`summarizeTransform` together with [`DataGraphResponse::header_names`]."))
      .optional(
          "columns",
          Schema::array(Schema::string())
              .description("`formula` edges only — display names of the columns on `to` whose\n"
                           "formulas reference `from`."))
      .optional(
          "badge",
          Schema::null_or(Schema::ref("ExtractionBadge").description("`extraction` edges only.")))
      .build("A directed edge, always pointing the way data flows: `from` feeds `to`.");
}

// To label a transform, a client takes a header id from the edge and looks it up in headerNames;
// to recognise a step of the acceptance chain it looks up the same id in headerCodes. The two maps
// must therefore cover the same ids. They hold just the headers that transforms mention, so they
// cannot serve as a full column list of a sheet. Renaming a column changes its entry in
// headerNames and leaves the one in headerCodes as it was.
Schema DataGraphResponse::compose() {
  return RecordSchema()
      .required("nodes", Schema::array(Schema::ref("GraphNode")))
      .required("edges", Schema::array(Schema::ref("GraphEdge")))
      .required("headerNames",
                Schema::object().description(
                    "`headerId → displayName` for every header id referenced by an edge's\n"
                    "`transform`, so labels resolve without fetching each source sheet."))
      .required("headerCodes",
                Schema::object().description(
                    "`headerId → code` for the same ids. Display names are what a person\n"
                    "reads; **codes** are what the client matches on to recognise the\n"
                    "acceptance chain (`Select(_status=…)` → 验收放行,\n"
                    "`TopN(partition=_source)` → 每源最新一条 — 结构账本 §3 站 6.1). A\n"
                    "display name can be renamed; a system column's code cannot, so the\n"
                    "recognition has to key off the code or it breaks the first time someone\n"
                    "renames「状态」."))
      .required("computedAt", Schema::string().format("date-time"))
      .build("The whole workspace pipeline in one payload.");
}

}  // namespace quorvex::api::dto
