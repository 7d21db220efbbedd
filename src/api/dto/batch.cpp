/*
 * Builds the schemas for a batch at three depths: a bounded summary for listings, a detail view,
 * and one attempt inside that view. The detail view doesn't repeat the summary's fields but
 * combines a reference to the summary with a record of its own, and its timeline refers to the
 * attempt schema. These links are plain strings that the compiler can't check, so a renamed schema
 * has to be changed at each reference as well.
 */
#include <utility>
#include <vector>

#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// The two golden counts can be absent or null here, while `BatchAttemptDto` requires them: a batch
// that was pulled but never handed back has no last attempt to take them from. They cover the last
// attempt only and are not totals. With 5 checked and 4 passed, one golden of that attempt did not
// match.
Schema BatchSummary::compose() {
  return RecordSchema()
      .required("batchId", Schema::string())
      .required("status",
                Schema::string().description("`pulled` | `accepted` | `rejected` | `abandoned`"))
      .required("recipeVersion", Schema::integer().format("int32").minimum(0))
      .required("rowsPulled", Schema::integer().minimum(0))
      .required("attempts", Schema::integer().format("int32").minimum(0))
      .required("descriptor", Schema::object())
      .required("pulledAt", Schema::string().format("date-time"))
      .optional("resolvedAt", Schema::string().or_null().format("date-time"))
      .optional("model", Schema::string().or_null().description("Model the last attempt declared."))
      .optional("goldenChecked", Schema::integer().or_null().format("int32").minimum(0).description(
                                     "Goldens mixed into the last attempt."))
      .optional("goldenPassed", Schema::integer().or_null().format("int32").minimum(0).description(
                                    "Of those, how many matched."))
      .build("One batch in a status listing — bounded summary, never the row data.");
}

Schema BatchDetailResponse::compose() {
  // Parts of the combined schema. A value has to satisfy both at once, so the summary's fields and
  // the ones below sit side by side in one flat JSON object, not in a nested one.
  std::vector<Schema> members;
  // Taken by reference so that a field added to the summary shows up in the detail view too. This
  // works only while neither part forbids fields it doesn't know, since each part is checked
  // against the whole object.
  members.push_back(Schema::ref("BatchSummary"));
  // `attemptsTruncated` is required so that a short timeline can't pass for a full one. If the
  // summary says `attempts: 3` and `attemptsDetail` holds two entries, the flag is true and the
  // client should not read the list as complete.
  members.push_back(
      RecordSchema()
          .required("derivationId", Schema::ref("DerivationId"))
          .required("rowIds", Schema::array(Schema::ref("EntryId"))
                                  .description("Rows this batch was handed at pull time."))
          .optional("taskIntent",
                    Schema::string().or_null().description(
                        "The intent of the task the puller declared, resolved for display\n"
                        "(站 3.1 归因列真实化). `None` when no task was declared, or the task\n"
                        "record is gone — never a placeholder identity."))
          .required("attemptsDetail", Schema::array(Schema::ref("BatchAttemptDto"))
                                          .description("Oldest first — the timeline as it "
                                                       "happened."))
          .required("attemptsTruncated",
                    Schema::boolean().description(
                        "`true` when the record scan hit its bound before finding every attempt\n"
                        "(`attempts_detail.len() < summary.attempts`). A partial timeline that\n"
                        "says so beats a complete-looking one that isn't."))
          .build());
  // The vector is handed over by move and must not be used after this. The description goes on the
  // combined schema, not on either part, so the summary keeps its own text.
  return Schema::all_of(std::move(members))
      .description(
          "`GET /derivations/{did}/batches/{bid}` — one batch, attempt by attempt.\n"
          "\n"
          "The run view's batch row says `attempts: 2` and stops there; this is the\n"
          "two attempts. Every field is a join over records that already existed — the\n"
          "accept/reject ledger entries, the rows each one wrote, the recipe's goldens\n"
          "— so nothing here is new bookkeeping on the write path.");
}

// `rowsWritten` counts rows of rejected attempts as well, so adding it up over a timeline can
// exceed `rowsPulled`. For 10 pulled rows, a rejected attempt that landed 10 and an accepted one
// that landed 10 add up to 20. `goldenDiffs` is always present and uses an empty array, not null,
// when there is nothing to compare.
Schema BatchAttemptDto::compose() {
  return RecordSchema()
      .required("attempt", Schema::integer().format("int32").minimum(0).description(
                               "1-based; matches the `_attempt` value on the rows this attempt "
                               "wrote."))
      .required("accepted", Schema::boolean())
      .required("at", Schema::string().format("date-time"))
      .optional("model", Schema::string().or_null())
      .optional("actor", Schema::null_or(Schema::ref("UserId")))
      .optional("taskId", Schema::null_or(Schema::ref("TaskId")))
      .required("goldenChecked", Schema::integer().format("int32").minimum(0))
      .required("goldenPassed", Schema::integer().format("int32").minimum(0))
      .required("rowsWritten",
                Schema::integer().minimum(0).description(
                    "Rows this attempt landed in the process table (a rejected attempt lands\n"
                    "its rows too — that is the row-level A/B trail, ADR 0060 §2)."))
      .optional("reason", Schema::string().or_null().description(
                              "The recorded remediation for a rejection; `None` on an accept."))
      .required("goldenDiffs",
                Schema::array(Schema::ref("GoldenDiffDto"))
                    .description(
                        "Per-golden comparison for this attempt. Empty when the attempt wrote no\n"
                        "rows for any golden source (e.g. a credential rejection that never got\n"
                        "as far as the spot-check)."))
      .build("One submission of a batch — what was handed back, and how it was judged.");
}

}  // namespace quorvex::api::dto
