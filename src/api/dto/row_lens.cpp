/*
 * Builds the wire schemas for looking at a derivation's source rows: the slice name, the paged
 * query, the page it returns and the ids-only status read. Each compose builds its schema afresh
 * and shares no state, so call order does not matter. Schemas point to one another by component
 * name, so a renamed component must be changed in each reference too. Paging links two of them:
 * the response's nextCursor is what the next query sends as cursor.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// These strings are the wire values themselves, so renaming one breaks existing callers. A row
// under a live lease has no value of its own here; RowStatusResponse reports that state.
Schema RowLens::compose() {
  return Schema::string_enum({"pending", "covered"})
      .description("Which slice of the source sheet to look at (缺口 F · 待处理镜头).");
}

Schema RowLensQuery::compose() {
  // An empty query fits, since each key may be left out. A key being optional covers only its
  // absence, so null is allowed separately on each. The page size default and cap stand in the
  // description; the schema itself sets just the lower bound of 0.
  return RecordSchema()
      .optional("lens", Schema::null_or(Schema::ref("RowLens")))
      .optional("limit", Schema::integer().or_null().minimum(0).description(
                             "Rows per page (default 50, max 500)."))
      .optional("cursor",
                Schema::null_or(Schema::ref("EntryId").description(
                    "Keyset cursor: the last row id of the previous page. Keyset rather\n"
                    "than an offset because this lens is a **live** queue — an agent\n"
                    "accepting a batch between two page reads shifts every later row, and\n"
                    "an offset would silently skip rows the reader never saw.")))
      .optional("filter",
                Schema::string().or_null().description(
                    "Optional JSON-encoded view `Filter` (ADR 0038, same shape `/entries`\n"
                    "takes), applied **within** the lens slice. The lens itself stays the\n"
                    "pull-mirroring queue; this only narrows what the reader is shown, so\n"
                    "\"pending rows by this author\" works without leaving the lens."))
      .optional("sort", Schema::string().or_null().description(
                            "Optional JSON-encoded view `Sort` list (ADR 0038). Absent ⇒ the rows\n"
                            "keep the lens's native order — the exact order `pull` claims them."))
      .build("Query for the row lens — which slice, and a plain offset page.");
}

Schema RowLensResponse::compose() {
  // If nothing changes between reads, 120 matching rows with a limit of 50 give pages of 50, 50
  // and 20. The total is 120 on each, and the third page carries no nextCursor, which is what
  // marks the end.
  return RecordSchema()
      .required("lens", Schema::ref("RowLens"))
      .required("rows",
                Schema::array(Schema::ref("PullRow"))
                    .description("One page of rows — in the order `pull` would take them unless "
                                 "the\nquery asked for an explicit sort."))
      .required("total", Schema::integer().minimum(0).description(
                             "Every row in this lens (after the optional filter), not just this\n"
                             "page. The unfiltered queue counts live on the graph badge."))
      .optional("nextCursor",
                Schema::null_or(Schema::ref("EntryId").description(
                    "Pass back as `cursor` for the next page; absent on the last page.")))
      .build(
          "`GET /derivations/{did}/rows?lens=` — *which* source rows are pending (or\n"
          "already covered), as a person asks it while looking at the number 454.\n"
          "\n"
          "**This read mints no lease and creates no batch.** `pull` is the only way\n"
          "to claim work; if merely looking at the queue claimed it, opening a panel\n"
          "would quietly take rows from the agents actually doing the job and strand\n"
          "them for a full TTL. Same rows, same order, no side effect.");
}

Schema RowStatusResponse::compose() {
  // Covered and leased rows are listed by id, while the rest are only counted: with 10 source
  // rows, 3 covered and 2 leased, pendingTotal is 5.
  return RecordSchema()
      .required("covered", Schema::array(Schema::ref("EntryId"))
                               .description("Source rows accepted under this recipe version."))
      .required("leased",
                Schema::array(Schema::ref("EntryId"))
                    .description("Source rows inside a lease that has not expired — someone is "
                                 "working\non them right now."))
      .required("pendingTotal", Schema::integer().minimum(0).description(
                                    "Everything else in the source sheet is waiting."))
      .build(
          "`GET /derivations/{did}/row-status` — the per-row status of the source\n"
          "sheet, as **ids only**.\n"
          "\n"
          "Drives the「处理状态」virtual column. Ids rather than rows because the grid\n"
          "already has the rows; all it lacks is which bucket each one is in. Nothing\n"
          "here is stored on the sheet — a persisted status field would be a second\n"
          "source of truth that drifts from the ledger the moment a batch is accepted\n"
          "(same reason ADR 0058 §4 refuses to materialize the pending queue).");
}

}  // namespace quorvex::api::dto
