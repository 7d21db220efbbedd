/*
 * Describes the data exchanged with a formula editor. One pair of records takes a formula's source
 * and returns its validity, cost estimate and tier; the other group lists sheets and their columns
 * for autocomplete. The context answer refers to `SheetSchemaSummary`, which in turn refers to
 * `ColumnSchemaSummary`, while the explain answer refers to `PerfTier`. These links are component
 * names, so all of them must be registered under exactly these strings for the references to
 * resolve.
 */
#include "api/dto/formula.hpp"

namespace quorvex::api::dto {

// The source is the only input, and a string that doesn't parse is still a well-formed request:
// the failure is reported in the answer through `valid` and `parseError`.
Schema ExplainFormulaRequest::compose() {
  return RecordSchema()
      .required("source", Schema::string().description(
                              "Formula source — same shape the column `formula` field accepts.\n"
                              "Example: `SUMIF(Invoices.amount, Invoices.customer = customer)`."))
      .build();
}

// The example formula in the request touches Invoices and, through the bare `customer`, the
// current sheet, so `sheetsTouched` is 2 and `crossSheetRefs` holds one name. If those sheets have
// 900 and 100 rows, `rowsScanned` is 1000 and the estimate is 2 × 1 ms + 1000 × 0.01 ms = 12 ms.
// The numeric fields and the tier stay required when parsing fails, so a client must check `valid`
// before it shows them.
Schema ExplainFormulaResponse::compose() {
  return RecordSchema()
      .required("valid", Schema::boolean().description(
                             "`true` when the source parses cleanly. When `false`, the\n"
                             "remaining fields reflect best-effort estimates (or zeros)\n"
                             "— the UI shows the parse_error string in red instead of\n"
                             "the perf badge."))
      .optional("parseError", Schema::string().or_null().description(
                                  "Lex / parse error message if `valid == false`."))
      .required("sheetsTouched",
                Schema::integer().format("int32").minimum(0).description(
                    "Number of distinct sheets the formula touches — current sheet\n"
                    "counts only if any row-level ref appears (we don't try to be\n"
                    "clever about it yet). Cross-sheet refs each add 1."))
      .required("rowsScanned",
                Schema::integer().format("int32").minimum(0).description(
                    "Sum of row counts across every touched sheet at compute time.\n"
                    "The compute is row-scan-style today so total rows ≈ work units."))
      .required("estimatedMs", Schema::integer().format("int32").minimum(0).description(
                                   "Best-effort cost estimate. Formula: 1ms per touched sheet\n"
                                   "(parse/load overhead) + 0.01ms per row scanned. Tuned once\n"
                                   "the columnar shadow lands (ADR 0017 P2); honest for the\n"
                                   "current row-major full-scan implementation."))
      .required("tier", Schema::ref("PerfTier"))
      .required(
          "crossSheetRefs",
          Schema::array(Schema::string())
              .description("Names of cross-sheet refs detected (`[\"Invoices\", \"Refunds\"]`).\n"
                           "Empty when the formula is fully same-sheet."))
      .optional("description",
                Schema::string().or_null().description(
                    "Plain-English description of what the formula does (ADR 0020 D6),\n"
                    "with column codes humanized to their display names. `None` when\n"
                    "the source doesn't parse. English only for now — i18n is a\n"
                    "separate, larger task (locale plumbing isn't wired into the API\n"
                    "layer yet); the renderer's structure is i18n-ready."))
      .build();
}

// This is a plain string enumeration, not a record, so it is built straight from `Schema`. The
// three strings are wire values: renaming one breaks clients that match on it, and adding one
// needs clients that can handle it.
Schema PerfTier::compose() {
  return Schema::string_enum({"fast", "slow", "blocking"})
      .description(
          "Performance tier — drives the colored badge in mockup 15.\n"
          "\n"
          "Thresholds re-tuned 2026-05-29 after ADR 0017 P3.d: the columnar\n"
          "SIMD path + materialize cache made a single write's aggregate\n"
          "compute sub-millisecond even for large targets, so every tier is\n"
          "now **synchronous**. The tier is a UX warning only — there is no\n"
          "async dispatch path (ADR 0020 D6 note: BLOCKING async was deemed\n"
          "unnecessary once P3.d landed).");
}

// `totalSheets` ignores the prefix filter, so it can exceed the length of `sheets`. With 23 sheets
// and 5 matches, the list has 5 items and the total stays 23.
Schema FormulaContextResponse::compose() {
  return RecordSchema()
      .required("sheets",
                Schema::array(Schema::ref("SheetSchemaSummary"))
                    .description("Every sheet in the workspace — the autocomplete uses these\n"
                                 "as the `Sheet.col` prefix candidates."))
      .required("totalSheets", Schema::integer().format("int32").minimum(0).description(
                                   "Total count regardless of `prefix` filter — lets the UI show\n"
                                   "\"showing 5 of 23\" when narrowing."))
      .build();
}

// The row count travels with each sheet so that the editor can preview cost before the formula is
// sent to be explained.
Schema SheetSchemaSummary::compose() {
  return RecordSchema()
      .required("id", Schema::ref("SheetId"))
      .required("name", Schema::string())
      .required("rowCount", Schema::integer().format("int32").minimum(0).description(
                                "Row count — drives the perf meter preview when the user picks\n"
                                "this sheet from the autocomplete."))
      .required("columns", Schema::array(Schema::ref("ColumnSchemaSummary")))
      .build();
}

// `code` and `displayName` are both required because they do different jobs: the code goes into
// the formula text, and the display name is for people. `kind` is an open string in the schema,
// its values listed only in the description, so a validator won't reject an unknown one.
Schema ColumnSchemaSummary::compose() {
  return RecordSchema()
      .required("code", Schema::string().description(
                            "HeaderCode — what users actually type after `Sheet.`."))
      .required("displayName", Schema::string())
      .required("kind", Schema::string().description(
                            "`text` / `number` / `bool` / `date` / `formula` (computed) /\n"
                            "`scalar` (sheet aggregate).\n"
                            "\n"
                            "These are wire-stable strings for the editor, not the server's\n"
                            "internal column-type enumeration."))
      .required("isPrimaryKey",
                Schema::boolean().description(
                    "`true` for the sheet's primary key — UI highlights these in\n"
                    "autocomplete as common join keys (mockup 15 \"SUGGESTED\" tag)."))
      .build();
}

}  // namespace quorvex::api::dto
