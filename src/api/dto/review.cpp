/*
 * Describes the single read behind a reviewer's screen for a derivation. The main record gathers
 * the recipe, its halt, veto and draft states, the rule-change budget and the acceptance samples,
 * so the screen needs no second request to judge them together. Samples come as `GoldenReviewRow`
 * and a parked change as `PendingChangeDto`, both linked by component name. Expected values appear
 * in these records, so they must not be reused in anything that the executor reads.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// Each state pairs a required flag with optional details: `halted`, `disabled` and `draft` are
// always present, while reasons, times and users may be null or missing. Clients should branch on
// the flag and not infer the state from a detail. The rule-change figures work together: with 2
// changes in the window and a limit of 3, one more fits before the limit is reached. `goldens` is
// required, so a derivation without samples sends an empty list, whereas `pendingChange` is null
// or absent when nothing is parked. Items of `outputColumns` are plain objects, so their inner
// fields aren't described here.
Schema DerivationReviewResponse::compose() {
  return RecordSchema()
      .required("id", Schema::ref("DerivationId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("targetSheetId", Schema::ref("SheetId"))
      .required("sourceSheetId", Schema::ref("SheetId"))
      .required("name", Schema::string())
      .optional("purpose",
                Schema::string().or_null().description(
                    "What the line is for, in the requester's own words. The review card\n"
                    "shows it above the columns: the reviewer's job is to judge the draft\n"
                    "**against the purpose**, and without it on screen they can only judge\n"
                    "whether the columns look reasonable in the abstract."))
      .required("version", Schema::integer().format("int32").minimum(0))
      .required("prompt", Schema::string())
      .required("promptSha256", Schema::string())
      .required("outputColumns", Schema::array(Schema::object()))
      .required("maxAttempts", Schema::integer().format("int32").minimum(0))
      .required("halted", Schema::boolean())
      .optional("haltReason", Schema::string().or_null())
      .required("goldens", Schema::array(Schema::ref("GoldenReviewRow")))
      .required("createdAt", Schema::string().format("date-time"))
      .required("disabled", Schema::boolean().description("WP2 — human veto state."))
      .optional("disabledReason", Schema::string().or_null())
      .optional("disabledAt", Schema::string().or_null().format("date-time"))
      .optional("disabledBy", Schema::null_or(Schema::ref("UserId")))
      .required("draft", Schema::boolean().description(
                             "委托+批改 — this is a draft awaiting signoff. The review card is "
                             "the\nscreen that批改s it, so it is also the screen that has to "
                             "*know*: same\nendpoint, one read."))
      .optional("draftedAt", Schema::string().or_null().format("date-time"))
      .optional("draftedBy", Schema::null_or(Schema::ref("UserId")))
      .required("ruleLayerLocked",
                Schema::boolean().description(
                    "WP6 — rule-layer gates + how many changes are inside the rolling\n"
                    "window, so the UI can say \"2 of 3\" instead of only ever showing the\n"
                    "slammed door."))
      .required("ruleChangesInWindow", Schema::integer().minimum(0))
      .required("ruleChangeLimit", Schema::integer().minimum(0))
      .required("ruleChangeWindowHours", Schema::integer().format("int64"))
      .optional("pendingChange",
                Schema::null_or(
                    Schema::ref("PendingChangeDto")
                        .description("WP6 — the parked golden change **with its evidence**. "
                                     "Human-side only,\nexactly like `goldens` above: judging "
                                     "a suspected self-release without\nseeing the three "
                                     "values side by side is not judging.")))
      .build(
          "`GET /derivations/{did}/review` — everything a workspace member needs to\n"
          "judge whether a recipe is sound: the prompt, the output contract, the halt\n"
          "policy, and the acceptance samples with their expected values.\n"
          "\n"
          "Human-side read. Deliberately a separate path from anything the executor\n"
          "touches, so \"which endpoint may reveal expected values\" stays a\n"
          "one-line answer.");
}

// The two maps use different keys: `expected` goes by target column code and `sourceValues` by
// header id of the source sheet. They can be shown side by side but not matched key by key. The
// sample outlives its source row, so a reader must still show the expected values when
// `sourceValues` is missing, with `sourceEntryId` as the only trace of the row.
Schema GoldenReviewRow::compose() {
  return RecordSchema()
      .required("sourceEntryId", Schema::ref("EntryId"))
      .required("expected", Schema::object().description("`target column code → expected value`."))
      .optional("sourceValues",
                Schema::object().or_null().description(
                    "The source row's cells (`headerId → value`), so the reviewer sees the\n"
                    "post being judged next to the judgement. Absent when the row has since\n"
                    "been deleted from the source sheet."))
      .build(
          "One acceptance sample as a person reviews it: the source row, and what a\n"
          "correct answer looks like.\n"
          "\n"
          "**This is the only shape in the system that carries golden expected\n"
          "values outward.** The pull contract ([`PullResponse`] → [`DerivationResponse`])\n"
          "ships golden source ids only, and that must stay true — an agent that can\n"
          "read the answers can pass acceptance without doing the work, which hollows\n"
          "out the whole proof (ADR 0056「立场不可再生」). The split is enforced\n"
          "mechanically by `scripts/ci-check-golden-purity`.");
}

}  // namespace quorvex::api::dto
