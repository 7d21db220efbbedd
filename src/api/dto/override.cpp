/*
 * Describes a person's correction of one produced row: the request names the source row and the
 * new cell values, and the answer names the result row and the cells that moved.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// Cells are keyed by target column code although the row is identified by its source id, so the
// two parts of the body refer to different sheets.
Schema OverrideRequest::compose() {
  return RecordSchema()
      .required("sourceEntryId",
                Schema::ref("EntryId").description(
                    "The **source** row being re-judged (not the result row id): that is the\n"
                    "identity a person has in hand from the grid and from a golden, and it\n"
                    "is stable across re-extraction."))
      .required("cells", Schema::object().description(
                             "`target column code → corrected value`. Only business columns; the\n"
                             "`_`-prefixed system namespace stays server-owned."))
      .optional("reason", Schema::string().or_null())
      .build(
          "Body of `POST /derivations/{did}/override` (WP3) — a person's verdict on\n"
          "one produced row.");
}

// `changed` may hold fewer cells than were sent, since a value equal to the current one doesn't
// move.
Schema OverrideResponse::compose() {
  return RecordSchema()
      .required("sourceEntryId", Schema::ref("EntryId"))
      .required("resultEntryId",
                Schema::ref("EntryId").description("The result row the correction landed on."))
      .required("changed", Schema::object().description(
                               "`code → (before, after)` for every cell that actually moved."))
      .required("status", Schema::string().description(
                              "`human_override` — echoed so a caller never has to hardcode the "
                              "value."))
      .optional("next", Schema::string().or_null())
      .build("Outcome of `POST /derivations/{did}/override` (WP3).");
}

}  // namespace quorvex::api::dto
