/*
 * Builds the wire schemas for changing a derivation's rules: a new prompt, state changes that
 * carry a reason, sign-off of a draft, and replacement of the golden rows. A golden replacement
 * can end in two ways, and UpdateGoldensResponse tells them apart. When the change is parked,
 * PendingChangeDto and its PendingEvidenceDto rows show it to a person, whose decision travels in
 * VerdictRequest and comes back as VerdictResponse. The schemas hold shapes only, so rules that
 * span several fields appear in the descriptions.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

Schema ReviseRequest::compose() {
  // The prompt replaces the old one whole, so a client sends the complete text even for a small
  // edit. The reason may be missing or null.
  return RecordSchema()
      .required("prompt", Schema::string())
      .optional("reason", Schema::string().or_null())
      .build(
          "Body of `POST /derivations/{did}/revise` (WP5) — the new extraction\n"
          "standard, wholesale.");
}

Schema ReasonRequest::compose() {
  // The key is optional and nullable on the wire although its description calls it required, the
  // same shape UpdateGoldensRequest uses for its reason. A validator built from this schema
  // therefore accepts an empty object, and demanding the reason is left to the handler.
  return RecordSchema()
      .optional("reason", Schema::string().or_null().description(
                              "Required. Recorded on the rule-layer timeline, readable by anyone."))
      .build(
          "Body of every rule-layer action whose only input is its own justification:\n"
          "`resume` / `disable` / `enable` / `unlock` (WP1/WP2/WP6).");
}

Schema SignoffRequest::compose() {
  // An empty object is a valid body and means approval with nothing corrected. A correction is
  // sent whole: to fix one golden row out of 12, the client posts all 12, because the array stands
  // for the full set and not for a patch.
  return RecordSchema()
      .optional("prompt", Schema::string().or_null().description(
                              "Corrected standard. Absent = keep the agent's."))
      .optional("golden",
                Schema::array(Schema::object())
                    .or_null()
                    .description("Corrected golden set, whole (absent = keep the agent's)."))
      .optional("client",
                Schema::string().or_null().description(
                    "Which door this came through, self-reported by the client (`web`).\n"
                    "Recorded on the audit line as a hint — with one JWT shape for people and\n"
                    "agents, it cannot be more than that, and the timeline says so."))
      .build(
          "Body of `POST /derivations/{did}/signoff` — a person approving a drafted\n"
          "line, with whatever they corrected while reading it (委托+批改 §1.3).\n"
          "\n"
          "Both edits are optional: approving an agent's draft unchanged is the common\n"
          "case and must not require re-posting what the agent already wrote. Inward\n"
          "direction, like [`UpdateGoldensRequest`] — expected values travel toward the\n"
          "server, so golden purity is untouched.");
}

Schema UpdateGoldensRequest::compose() {
  // The rows are declared as plain objects, so their inner keys are not described here. The rule
  // against an empty set is likewise stated in the text only, as the array declares no minimum
  // length.
  return RecordSchema()
      .required("golden",
                Schema::array(Schema::object())
                    .description("Replaces the recipe's golden rows wholesale (never empty)."))
      .optional("reason",
                Schema::string().or_null().description(
                    "Why the acceptance gate is moving (WP1 · required). Optional on the\n"
                    "wire so a missing field is a *structured* 400 naming the field, not a\n"
                    "request-body parse error the caller has to guess at."))
      .build(
          "Body of `POST /derivations/{did}/goldens` — the full replacement golden\n"
          "set (`quorvex derive update-goldens`). Direction is inward (recipe owner →\n"
          "server), so carrying expected values here does not breach golden purity;\n"
          "the response is the id-only [`DerivationResponse`], same as create.");
}

Schema UpdateGoldensResponse::compose() {
  // An applied change reads as applied true, pending false and flagged 0. A parked one reads as
  // applied false, pending true and, say, flagged 3. Clients must look at these fields and not at
  // the HTTP status, which is 200 for both. The schema does not tie the two booleans together, so
  // the code that fills them has to keep them consistent.
  return RecordSchema()
      .required("applied", Schema::boolean().description(
                               "`false` when the tripwire parked the change (HTTP is still 200 — "
                               "this\nis not an error)."))
      .required("pending", Schema::boolean())
      .required("derivation", Schema::ref("DerivationResponse"))
      .required("flagged",
                Schema::integer().minimum(0).description(
                    "How many golden rows the tripwire flagged (0 when it did not fire)."))
      .optional("next", Schema::string().or_null())
      .build(
          "Outcome of `POST /derivations/{did}/goldens` (WP1/WP6). `pending` is the\n"
          "tripwire's third answer, next to accepted and rejected: the change is\n"
          "neither applied nor thrown away, it is waiting for someone without the\n"
          "execution context to rule on it.");
}

Schema PendingChangeDto::compose() {
  // The goldenCount covers the whole parked set and not just the rows shown as evidence, because
  // approval applies the set in full. The requester is optional and nullable, so a reader must
  // cope with a change that names nobody.
  return RecordSchema()
      .required("reason", Schema::string())
      .required("requestedAt", Schema::string().format("date-time"))
      .optional("requestedBy", Schema::null_or(Schema::ref("UserId")))
      .required("goldenCount",
                Schema::integer().minimum(0).description(
                    "How many golden rows the parked set holds (the whole set is applied\n"
                    "verbatim on approve)."))
      .required("evidence", Schema::array(Schema::ref("PendingEvidenceDto")))
      .build(
          "A golden change the tripwire parked, as the person ruling on it reads it\n"
          "(WP6 · demo G). Served only from the human-side review endpoint.");
}

Schema PendingEvidenceDto::compose() {
  // The three versions of the answer are required, so a reviewer can compare them on every row.
  // Only the source cells may be absent, since the row can leave the source sheet while the change
  // is still waiting.
  return RecordSchema()
      .required("rowId", Schema::ref("EntryId"))
      .required("batchId", Schema::string())
      .required("oldExpected", Schema::object())
      .required("rejectedSubmitted", Schema::object())
      .required("newExpected", Schema::object())
      .optional("sourceValues",
                Schema::object().or_null().description(
                    "The source row's cells, so the reviewer reads the post next to the\n"
                    "three verdicts. Absent when the row is gone from the source sheet."))
      .build(
          "One row of the evidence table: what the gate said, what the rejected batch\n"
          "submitted, what the request wants it to say.");
}

Schema VerdictRequest::compose() {
  // The decision itself is the last segment of the path, approve or reject, so the body has no
  // field for it and an empty object is enough.
  return RecordSchema()
      .optional("reason", Schema::string().or_null())
      .build(
          "Body of `POST /derivations/{did}/pending-change/{approve|reject}` (WP6).\n"
          "The verdict's own reason is optional — the requester's reason is already on\n"
          "the record, and forcing prose for a one-click \"yes, the golden really was\n"
          "wrong\" would only breed empty strings.");
}

Schema VerdictResponse::compose() {
  // The recipe is required for both outcomes, so a client can refresh its copy after a rejection
  // as well without a second read.
  return RecordSchema()
      .required("approved", Schema::boolean())
      .required("derivation",
                Schema::ref("DerivationResponse")
                    .description("The recipe after the verdict — version bumped when approved."))
      .optional("next", Schema::string().or_null())
      .build("Outcome of a pending-change verdict (WP6).");
}

}  // namespace quorvex::api::dto
