/*
 * Describes the answers of the ledger health check and of the projection repair. The check lists
 * writes without a task and gives one `ProjectionCheckDto` per derivation; the repair answer
 * embeds the same record, taken again after the rebuild. Because both use one shape, a finding and
 * its repair can be compared field by field.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// Both lists are required, so an empty `unattributed` list is an explicit result and not a missing
// one. An entry there isn't by itself an error, since manual edits also land in it.
Schema DoctorResponse::compose() {
  return RecordSchema()
      .required(
          "unattributed",
          Schema::array(Schema::ref("LedgerRecordDto"))
              .description("Entry writes with no task attribution (manual edits are legal but\n"
                           "surfaced; gaps between data and ledger also show up here as writes\n"
                           "that never landed a record)."))
      .required(
          "projections",
          Schema::array(Schema::ref("ProjectionCheckDto"))
              .description("One entry per derivation: the result-index reverse check over its\n"
                           "target sheet's projection."))
      .required("note", Schema::string())
      .build();
}

// Take 12 physical rows covering 10 distinct ids, with an index that points at 9 of them:
// `duplicatePhysicalRows` is 12 − 10 = 2 and `unindexedRowCount` is 1. Distinct rows can't
// outnumber physical ones, so the difference never falls below the declared minimum of 0. The
// sample is capped while the count isn't, so use the count for totals and the sample only to find
// rows to look at. Tombstones count as physical rows, so these figures can be higher than the
// number of live rows.
Schema ProjectionCheckDto::compose() {
  return RecordSchema()
      .required("derivationId", Schema::ref("DerivationId"))
      .required("targetSheetId", Schema::ref("SheetId"))
      .required("physicalRows",
                Schema::integer().minimum(0).description(
                    "Physical rows in the projection — tombstones included, duplicates\n"
                    "**not** collapsed."))
      .required("distinctRows", Schema::integer().minimum(0).description(
                                    "Distinct entry ids among those physical rows."))
      .required("indexedResults",
                Schema::integer().minimum(0).description(
                    "Result rows the ledger's result index claims, across recipe versions."))
      .required("duplicatePhysicalRows",
                Schema::integer().minimum(0).description("`physicalRows − distinctRows`."))
      .required("unindexedRowCount", Schema::integer().minimum(0).description(
                                         "How many distinct ids no result-index entry points at."))
      .required("unindexedRowSample",
                Schema::array(Schema::ref("EntryId"))
                    .description("Up to [`UNINDEXED_SAMPLE`] of those ids, for a targeted look."))
      .required("healthy", Schema::boolean())
      .build(
          "One derivation's target sheet, checked from the ledger's result index\n"
          "back to the columnar projection (ADR 0059 §2 — that index is \"the anchor\n"
          "for the doctor orphan check\").\n"
          "\n"
          "Read it as: the ledger claims `indexedResults` rows; the projection holds\n"
          "`physicalRows` physical rows covering `distinctRows` ids. In a healthy\n"
          "target the three agree. They diverge in two distinct ways, and the split\n"
          "matters because the causes are unrelated:\n"
          "\n"
          "- `duplicatePhysicalRows > 0` — the projection holds more than one\n"
          "  physical row per id. Invisible to every normal read (they resolve an id\n"
          "  through `entry_index` to its newest row), and the signature of an\n"
          "  append path that re-projected rows it already had.\n"
          "- `unindexedRows` — rows the ledger does not claim at all.");
}

// The before figures must be taken ahead of the rebuild, as they can't be recovered from the
// rebuilt projection. Starting from 12 physical rows over 10 ids, a rebuild that leaves 10 reports
// `rowsDiscarded` as 2. Success should be read from the embedded `check`, not from that number,
// because 0 is also the normal result for a target that was already healthy.
Schema RepairProjectionResponse::compose() {
  return RecordSchema()
      .required("derivationId", Schema::ref("DerivationId"))
      .required("targetSheetId", Schema::ref("SheetId"))
      .required("physicalRowsBefore", Schema::integer().minimum(0))
      .required("distinctRowsBefore", Schema::integer().minimum(0))
      .required("physicalRowsAfter", Schema::integer().minimum(0))
      .required("rowsDiscarded",
                Schema::integer().minimum(0).description(
                    "Physical rows the rebuild dropped (0 on an already-healthy target —\n"
                    "the repair is safe to run against one)."))
      .required(
          "check",
          Schema::ref("ProjectionCheckDto")
              .description("The reverse check re-run immediately after the rebuild — a repair\n"
                           "that reports success without re-verifying is not a repair."))
      .required("note", Schema::string())
      .build(
          "Outcome of rebuilding one derivation target's projection from its ledger\n"
          "payloads — detect (`ProjectionCheckDto`) and repair report the same\n"
          "numbers, so a repair can be read against the finding that prompted it.");
}

}  // namespace quorvex::api::dto
