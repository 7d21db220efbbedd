/*
 * Builds the schema of one sheet column as clients see it: its identity, type, constraints,
 * display hints and where it came from. Some fields are stored settings, while others, such as
 * `crossSheetRefs`, are derived on the server so that clients need not parse formulas themselves.
 */
#include "api/dto/sheet.hpp"

namespace quorvex::api::dto {

// Two fields named alike hold different things. `meta` carries the data type and its
// configuration, with a `kind` tag of its own inside, while the outer `kind` says whether the
// column has a cell per entry or one value for the whole sheet. In the same way `order` is a
// number from 0 up, and `ordered` is an object present for columns whose values the system
// computes row after row.
Schema HeaderDto::compose() {
  // The fields that hold a list or a flag are required and use an empty array or false for
  // "nothing", so a client needs no null check there. For a formula that reads `Orders.total`
  // twice and `Stock.qty` once, `crossSheetRefs` has two names, since it lists distinct sheets.
  // `defaultValue` and `provenance` point to schemas defined elsewhere, so they are made nullable
  // by wrapping the reference. The text for `provenance` is set on the reference inside that
  // wrapper, not on the wrapper itself.
  return RecordSchema()
      .required("id", Schema::ref("HeaderId"))
      .required("code", Schema::string().example("amount").description(
                            "Stable column identifier (snake_case, max ~40 chars)."))
      .required("displayName", Schema::string())
      .required("meta", Schema::object().description(
                            "Header type + per-type config. Externally-tagged enum\n"
                            "(`{\"kind\":\"text\",...}`). Schema rendered as a free-form object;\n"
                            "its typed schema moves into the domain library in milestone M+."))
      .optional("formula", Schema::string().or_null())
      .required("required", Schema::boolean())
      .required("unique", Schema::boolean())
      .optional("defaultValue", Schema::null_or(Schema::ref("CellValue")))
      .required("display", Schema::object().description(
                               "Per-column display hints (width / alignment / hidden flag)."))
      .required("order", Schema::integer().format("int32").minimum(0))
      .required("kind", Schema::string().example("row").description(
                            "`row` (default, every entry has a cell) or `scalar` (sheet-level\n"
                            "aggregate slot — value in `sheet.aggregates`). Schema v2."))
      .required("inferred",
                Schema::boolean().description(
                    "ADR 0023 — `true` while the column type is still being auto-\n"
                    "inferred from cell inputs. Cleared on any of: user explicitly\n"
                    "picks a type, formula references this column, or a snapshot\n"
                    "fingerprint captures the column. Frontend renders a small\n"
                    "\"auto\" badge while true so users see widening is still in play."))
      .required(
          "crossSheetRefs",
          Schema::array(Schema::string())
              .description("Distinct sheet names this header's `formula` references via the\n"
                           "`Sheet.col` cross-sheet syntax (ADR 0020 D1), extracted from the\n"
                           "parsed AST server-side. Empty when there's no formula or it's\n"
                           "purely same-sheet. The frontend uses this (not a client-side\n"
                           "regex, which false-positived on decimals like `2024.05`) to\n"
                           "label cross-sheet aggregates."))
      .optional("ordered",
                Schema::object().or_null().description(
                    "`Some` 表示这是「有序列」(累计/排名,原地加列,值由系统按序整列算出)。\n"
                    "前端据此标识该列、把它当只读(用户不应手填,后端写校验也会拦)。"))
      .optional(
          "provenance",
          Schema::null_or(Schema::ref("StructureProvenanceDto")
                              .description("结构账本 §5.1 — who added this column, under which "
                                           "task, when. Omitted\n"
                                           "when nothing was recorded (every column that predates "
                                           "the structural\n"
                                           "ledger); the UI then says「建立于结构账本之前」rather "
                                           "than guessing.")))
      .build();
}

}  // namespace quorvex::api::dto
