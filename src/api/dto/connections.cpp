/*
 * Builds the schemas for the links between the sheets of a workspace, nested from the inside out:
 * a reference names the sheet at the other end of a link, an entry groups the references of one
 * sheet by direction, and the response holds the entries for the whole workspace. They are joined
 * by name through string references, so the names must stay in step with the schemas they point
 * to.
 */
#include "api/dto/connections.hpp"

namespace quorvex::api::dto {

Schema ConnectionsSource::compose() {
  // An enum of one value still makes the schema reject any other string. A new source has to be
  // added to this list before the server sends it, or clients that check against the schema will
  // refuse the whole response.
  return Schema::string_enum({"live"}).description(
      "Provenance of the connection data. Single-valued since the `mock` variant\n"
      "was retired — it stays on the wire so a client can positively assert it is\n"
      "looking at real edges instead of inferring that from a missing disclaimer.");
}

// `columns` is required for each kind of edge, so an edge that has no formula columns still
// carries the field, as an empty array. A client should therefore choose its wording by `kind` and
// not by whether `columns` is empty. `sheetName` is a copy taken when the response was computed
// and can lag behind a rename; `sheetId` is the field to match on.
Schema ConnectionRef::compose() {
  return RecordSchema()
      .required("sheetId", Schema::ref("SheetId"))
      .required("sheetName", Schema::string().description(
                                 "Display name of the referenced sheet at the time of computation\n"
                                 "(denormalized for sidebar / panel rendering without a second\n"
                                 "fetch)."))
      .required(
          "columns",
          Schema::array(Schema::string())
              .description("Display names of the formula columns that make up the edge. Only\n"
                           "`formula` edges have these — for `derived` / `extraction` edges the\n"
                           "relationship is the whole sheet, and [`Self::kind`] carries the\n"
                           "meaning."))
      .required("kind",
                Schema::ref("GraphEdgeKind")
                    .description(
                        "Which of the three edge kinds this is, so the panel can say \"去重自\"\n"
                        "/ \"AI 提取而来\" / \"公式引用\" instead of one generic phrasing."))
      .build("One end of a cross-sheet edge — what sheet + which columns.");
}

// One link shows up in two entries, once from each side. If sheet B has a formula that reads sheet
// A, B's entry lists A under `incoming` and A's entry lists B under `outgoing`, so adding up both
// lists over all entries counts that link twice. Both arrays are required and are empty for a
// sheet without links in that direction.
Schema SheetConnectionsEntry::compose() {
  return RecordSchema()
      .required("sheetId", Schema::ref("SheetId"))
      .required("incoming",
                Schema::array(Schema::ref("ConnectionRef"))
                    .description(
                        "Sheets THIS sheet reads from (it's a downstream consumer).\n"
                        "Each entry = one source sheet + the columns it references.\n"
                        "Sidebar shows this as the pink \"↓N\" badge with N = `incoming.len()`."))
      .required("outgoing",
                Schema::array(Schema::ref("ConnectionRef"))
                    .description("Sheets that read FROM this sheet (it's an upstream source).\n"
                                 "Sidebar shows this as the green \"↑N\" badge."))
      .build("Connections from / to one sheet.");
}

// `computedAt` and `source` stand once for the whole response, so the entries are described as one
// snapshot and carry no times of their own. `source` is required while `note` is not, so a client
// should test `source` and treat `note` as display text that may be absent or null.
Schema SheetConnectionsResponse::compose() {
  return RecordSchema()
      .required("items", Schema::array(Schema::ref("SheetConnectionsEntry")))
      .required("source", Schema::ref("ConnectionsSource"))
      .required("computedAt", Schema::string().format("date-time"))
      .optional("note", Schema::string().or_null().description(
                            "Optional human-readable note about `source`. Unset now that the "
                            "data\nis live — there is nothing to disclaim."))
      .build(
          "Bulk response. One pass for the whole workspace so the sidebar can\n"
          "render every badge from a single fetch + sheet-detail panel can pick\n"
          "its row out of the same payload (TanStack Query caches it).");
}

}  // namespace quorvex::api::dto
