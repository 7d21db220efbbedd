/*
 * Describes the exchange in which an agent pulls source rows, computes values and submits them for
 * acceptance. `PullResponse` hands out a batch id with its rows; `SubmitRequest` returns that id
 * with the produced cells, and `SubmitResponse` gives the verdict. `sourceEntryId` links a row
 * through the whole exchange, while the cell keys change from source column codes on the way out
 * to target column codes on the way back.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// The limit bounds pending rows only. With a limit of 10 and 3 goldens, up to 13 rows can come
// back, so callers must not size buffers or loops by the limit.
Schema PullRequest::compose() {
  return RecordSchema()
      .optional("limit", Schema::integer().or_null().minimum(0).description(
                             "Max pending rows to return (goldens are appended on top)."))
      .optional("taskId", Schema::null_or(Schema::ref("TaskId").description(
                              "Task the pulled batch belongs to (the *why*).")))
      .optional("runtime",
                Schema::string().or_null().description(
                    "Self-reported agent runtime (e.g. `quorvex-cli`, `automation-runner`)\n"
                    "— recorded in the batch's descriptor (ADR 0058)."))
      .optional("declaredModel", Schema::string().or_null().description(
                                     "Model the puller intends to compute with (informational)."))
      .build();
}

// This shape has no field that marks a golden, so pending and golden rows look alike at this
// level.
Schema PullRow::compose() {
  return RecordSchema()
      .required("sourceEntryId", Schema::ref("EntryId"))
      .required("cells", Schema::object().description(
                             "`source column code → current value` — everything the agent needs\n"
                             "to compute the extraction, keyed by stable codes."))
      .build();
}

// `pendingTotal` counts uncovered rows before the limit applies: with 40 pending and a limit of 10
// it still says 40. It is therefore the number to track for remaining work, not the length of
// `rows`.
Schema PullResponse::compose() {
  return RecordSchema()
      .required("derivation", Schema::ref("DerivationResponse"))
      .required("batchId", Schema::string().description(
                               "Server-minted batch id (`bat_…`) — the batch exists in the store\n"
                               "from this moment (ADR 0058). Submit under this id."))
      .required("rows",
                Schema::array(Schema::ref("PullRow"))
                    .description("Pending rows (bounded) + all golden rows (always included)."))
      .required("pendingTotal",
                Schema::integer().minimum(0).description(
                    "Total rows not yet covered by this recipe version (exact, even when\n"
                    "`rows` is truncated by the limit)."))
      .optional("next", Schema::string().or_null())
      .build();
}

// The source id is the only link between a produced value and its input, so it must be copied
// unchanged from the pulled row.
Schema SubmitRow::compose() {
  return RecordSchema()
      .required("sourceEntryId", Schema::ref("EntryId"))
      .required("cells", Schema::object().description("`target column code → produced value`."))
      .build();
}

// The batch id, prompt hash and model are all required, so a submission can't leave out what it
// was computed with. Only the task is optional. After a rejection the same id may be sent again;
// after acceptance it counts as a duplicate.
Schema SubmitRequest::compose() {
  return RecordSchema()
      .required("batchId", Schema::string().description(
                               "Client idempotency key. Burned on acceptance; reusable after a\n"
                               "rejection."))
      .required("promptSha256", Schema::string().description(
                                    "Credential: the prompt hash the batch was computed against."))
      .required("model",
                Schema::string().description("Credential: which model did the extraction."))
      .optional("taskId", Schema::null_or(Schema::ref("TaskId").description(
                              "Optional task attribution (the accepted rows + ledger record carry\n"
                              "it as their *why*).")))
      .required("rows", Schema::array(Schema::ref("SubmitRow")))
      .build();
}

// A rejection fits this same shape, so the written count and id list are required even when
// nothing was stored. `accepted` and `projectionPending` answer separate questions: when both are
// true the rows are durable and must not be submitted again.
Schema SubmitResponse::compose() {
  return RecordSchema()
      .required("accepted", Schema::boolean())
      .required("report",
                Schema::object().description("Full acceptance report (golden pass-rate etc.)."))
      .required("written", Schema::integer().minimum(0))
      .required("writtenEntryIds", Schema::array(Schema::ref("EntryId")))
      .required("ledgerRecordId", Schema::ref("LedgerRecordId"))
      .required("projectionPending",
                Schema::boolean().description(
                    "ADR 0059 v4 决策 2 — the batch is accepted and durable, but its columnar\n"
                    "projection is still catching up (finalize deferred to lazy reconcile).\n"
                    "The rows are readable via `derive status`; a client retry hits\n"
                    "`DuplicateBatch` (normal idempotency, not an error)."))
      .optional("next", Schema::string().or_null())
      .build();
}

// A missing or null `submitted` means that the attempt never wrote the column, which differs from
// writing a wrong value; `matched` alone doesn't show which of the two happened.
Schema GoldenDiffDto::compose() {
  return RecordSchema()
      .required("sourceEntryId", Schema::ref("EntryId"))
      .required("code", Schema::string().description("Business column code the golden pins."))
      .required("expected", Schema::object())
      .optional("submitted",
                Schema::object().or_null().description(
                    "What the attempt actually wrote, when it wrote that column at all."))
      .required("matched", Schema::boolean())
      .build("One golden cell, expected vs submitted — the \"凭什么拒\" evidence.");
}

}  // namespace quorvex::api::dto
