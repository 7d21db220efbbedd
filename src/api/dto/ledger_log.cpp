/*
 * Describes ledger records and the two answers that carry them: the log itself, and a context
 * bundle that adds open tasks, derivations and operating rules.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

// Sheet, actor, task and note can be null or absent, so readers must not assume that a record has
// an author or a task. `entryIds` is a required list, which lets one record cover several rows or
// none.
Schema LedgerRecordDto::compose() {
  return RecordSchema()
      .required("id", Schema::ref("LedgerRecordId"))
      .optional("sheetId", Schema::null_or(Schema::ref("SheetId")))
      .required("op", Schema::string().description(
                          "snake_case op, e.g. `entry_create`, `submission_accepted`."))
      .required("entryIds", Schema::array(Schema::ref("EntryId")))
      .optional("actor", Schema::null_or(Schema::ref("UserId")))
      .optional("taskId", Schema::null_or(Schema::ref("TaskId")))
      .required("derivation", Schema::object())
      .required("at", Schema::string().format("date-time"))
      .optional("note", Schema::string().or_null())
      .build();
}

Schema LedgerLogResponse::compose() {
  return RecordSchema()
      .required("records",
                Schema::array(Schema::ref("LedgerRecordDto")).description("Newest first."))
      .build();
}

// `recentRecords` is bounded and carries no total, so its length must not be taken as the size of
// the ledger.
Schema ContextResponse::compose() {
  return RecordSchema()
      .required("openTasks", Schema::array(Schema::ref("TaskResponse")))
      .required("derivations", Schema::array(Schema::ref("DerivationResponse")))
      .required("recentRecords",
                Schema::array(Schema::ref("LedgerRecordDto")).description("Newest first, bounded."))
      .required("rules", Schema::array(Schema::string())
                             .description("Operating rules, re-stated on every rehydration (agents "
                                          "forget;\nthe channel doesn't — ADR 0056 §三 设计基因)."))
      .build();
}

}  // namespace quorvex::api::dto
