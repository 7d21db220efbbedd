/*
 * Builds the wire schemas for the timeline of rule changes: one event, and the list that wraps the
 * events together with the time window used to judge them.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

Schema RuleEventDto::compose() {
  // The kind is a plain string and not an enumeration, so a new kind leaves the schema unchanged
  // and clients need a fallback for names they do not know. The entryIds key may be left out but
  // may not be null, unlike actor and detail, which allow both. As an example of the suspicious
  // flag, with a window of 30 minutes a golden change 10 minutes from a rejection on the same line
  // is marked, and one 45 minutes away is not.
  return RecordSchema()
      .required("id", Schema::ref("LedgerRecordId"))
      .required("kind",
                Schema::string().description("snake_case kind, e.g. `golden_update`, `disable`, "
                                             "`pending_change_created`."))
      .required("at", Schema::string().format("date-time"))
      .optional("actor", Schema::null_or(Schema::ref("UserId")))
      .required("reason", Schema::string())
      .required("versionFrom", Schema::integer().format("int32").minimum(0))
      .required("versionTo", Schema::integer().format("int32").minimum(0))
      .required("summary", Schema::string())
      .optional("detail", Schema::string().or_null())
      .optional("entryIds", Schema::array(Schema::ref("EntryId")))
      .required("suspicious",
                Schema::boolean().description(
                    "**Computed at read time**, never stored: a golden change that landed\n"
                    "within [`SUSPICIOUS_WINDOW_MINUTES`] of a rejected batch on this same\n"
                    "line. Not an accusation and not a block (that is WP6's tripwire, and\n"
                    "only under the `standard` policy) — it is the timeline refusing to let\n"
                    "\"the gate moved right after it caught something\" pass unremarked.\n"
                    "\n"
                    "Read-time rather than a stored flag because the *rule* is what carries\n"
                    "the meaning: a stored boolean would freeze one day's definition of\n"
                    "suspicious into the ledger forever, and rejections that arrive later\n"
                    "would never re-colour the events they explain."))
      .build(
          "One rule-layer event on the wire.\n"
          "\n"
          "Human-side shape: `detail` carries golden expected values (that IS the\n"
          "diff a reviewer needs). It is served from `/rule-events`, which — like\n"
          "`/review` — has no CLI command, because the executor's blindfold is what\n"
          "makes the acceptance proof worth anything.");
}

Schema RuleEventsResponse::compose() {
  // The window is sent once beside the list because it applies to all the events in it. There is
  // no cursor or total here, so the schema offers no way to ask for a further page.
  return RecordSchema()
      .required("events", Schema::array(Schema::ref("RuleEventDto")).description("Newest first."))
      .required("suspiciousWindowMinutes",
                Schema::integer().format("int64").description(
                    "Echoed so the UI's tooltip states the same number the server used."))
      .build();
}

}  // namespace quorvex::api::dto
