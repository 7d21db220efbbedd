/*
 * Describes how an extraction line is created, how it is returned and how a workspace's lines are
 * listed. A create request carries the golden pairs with their expected outputs, but the response
 * gives back only the ids of the golden source rows. The list refers to that same response by
 * name, so whatever is added to a single line also reaches clients that poll the list. The schemas
 * share no state, and the order of the compose calls does not matter.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// A purpose may be missing, null or text, while draft may be missing or a boolean but not null.
// Setting draft does not relax anything else: the prompt, the output columns and the golden pairs
// stay required. That the pairs are not empty and that the columns fit the target sheet is said in
// the descriptions, not expressed as constraints of the arrays.
Schema CreateDerivationRequest::compose() {
  return RecordSchema()
      .required("targetSheetId", Schema::ref("SheetId"))
      .required("sourceSheetId", Schema::ref("SheetId"))
      .required("name", Schema::string())
      .optional("purpose",
                Schema::string().or_null().description(
                    "What this line is **for**, in the requester's own words — the sentence\n"
                    "the columns were designed from (\"给 AI 电商站建选品库\"). Optional: the\n"
                    "manual wizard never asks, and every line that predates the field has\n"
                    "none. Carried by `quorvex derive create --purpose`."))
      .required("prompt",
                Schema::string().description("The extraction prompt — the recipe itself."))
      .required(
          "outputColumns",
          Schema::array(Schema::object())
              .description("Output contract, validated against the live target-sheet columns."))
      .required("golden", Schema::array(Schema::object())
                              .description("Human-confirmed source→expected pairs (never empty)."))
      .optional("draft",
                Schema::boolean().description(
                    "`true` = an agent is drafting this line **for a person to review**\n"
                    "(`derive create --draft`). Everything is built exactly as usual; the\n"
                    "line simply hands out no work until someone signs the goldens off. The\n"
                    "golden set is still required — drafting changes who *confirms* the\n"
                    "answers, not whether there are any."))
      .build();
}

// The state flags are independent and block different things. A halted line refuses submits until
// it is resumed, a disabled one also refuses pulls until it is enabled, and a draft hands out no
// work until its goldens are signed off. With only ruleLayerLocked set, pull and submit go on as
// usual. Expected golden values must not be added here, not even for a draft or a parked change,
// since this shape is read on the executor's path.
Schema DerivationResponse::compose() {
  return RecordSchema()
      .required("id", Schema::ref("DerivationId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("targetSheetId", Schema::ref("SheetId"))
      .required("sourceSheetId", Schema::ref("SheetId"))
      .required("name", Schema::string())
      .required("version", Schema::integer().format("int32").minimum(0))
      .required("maxAttempts",
                Schema::integer().format("int32").minimum(0).description(
                    "ADR 0059 v4 决策 5 — max consecutive rejections before the edge halts."))
      .required("halted", Schema::boolean().description(
                              "ADR 0059 v4 决策 5 — true when the edge is halted (submit gated "
                              "until\n`derive resume`)."))
      .optional("haltReason", Schema::string().or_null().description(
                                  "Halt cause when `halted` (null otherwise)."))
      .required("disabled",
                Schema::boolean().description(
                    "WP2 — a person stopped this line. Distinct from `halted`: pull is gated\n"
                    "too, and only `derive enable` re-opens it."))
      .optional("disabledReason", Schema::string().or_null().description(
                                      "Disable cause when `disabled` (null otherwise)."))
      .required("draft",
                Schema::boolean().description(
                    "委托+批改 — an agent drafted this line and nobody has signed its goldens\n"
                    "off yet, so it hands out no work. A flag, not the answers: the draft's\n"
                    "expected values live behind the human-side review endpoint like every\n"
                    "other golden (this is a `PullResponse` field too — see the golden-purity\n"
                    "gate)."))
      .optional("draftedAt",
                Schema::string()
                    .or_null()
                    .format("date-time")
                    .description("When the draft was submitted (null unless `draft`)."))
      .required("ruleLayerLocked",
                Schema::boolean().description(
                    "WP6 — the rule layer is closed after repeated changes. Purely a\n"
                    "rule-layer gate: pull / submit are unaffected."))
      .required("pendingChange",
                Schema::boolean().description(
                    "WP6 — a golden change is parked awaiting a human verdict. A **flag\n"
                    "only**: the parked expected values live behind the human-side review\n"
                    "endpoint, never on the executor's path (golden purity)."))
      .required("prompt", Schema::string())
      .required("promptSha256", Schema::string().description(
                                    "Submissions must present this hash as their credential."))
      .required("outputColumns", Schema::array(Schema::object()))
      .required(
          "goldenSourceIds",
          Schema::array(Schema::ref("EntryId"))
              .description("Golden source rows (ids only — expected outputs are never shipped;\n"
                           "see module doc)."))
      .required("createdAt", Schema::string().format("date-time"))
      .build();
}

// Order is part of the contract. If a poll returned A, B and C and a draft D then arrives, the
// next one returns A, B, C, D, and the client looks at the last item. Sorting the list in another
// way would break that, and an empty workspace has no last item to look at.
Schema DerivationListResponse::compose() {
  return RecordSchema()
      .required("items",
                Schema::array(Schema::ref("DerivationResponse"))
                    .description(
                        "Creation order (oldest first) — the ledger's own index order, so \"the\n"
                        "draft that just arrived\" is the last one."))
      .build(
          "`GET /derivations` — the workspace's extraction lines, optionally narrowed\n"
          "to one source sheet.\n"
          "\n"
          "Added for the 委托 card's wait state: it polls this to notice the moment an\n"
          "agent's draft lands. That is also why it is the id-only\n"
          "[`DerivationResponse`] and not the review shape — a poll running on a timer\n"
          "is exactly the kind of endpoint golden expected values must never leak from.");
}

}  // namespace quorvex::api::dto
