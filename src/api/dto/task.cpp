/*
 * Builds the wire schemas for opening a task with a stated intent and for the task record sent
 * back, whose id later writes carry in a header.
 */
#include "api/dto/ledger.hpp"

namespace quorvex::api::dto {

Schema StartTaskRequest::compose() {
  return RecordSchema()
      .required("intent", Schema::string().description(
                              "The *why* of the work about to happen, e.g. \"需求点分类从 5 类改成 "
                              "8 类\"."))
      .build();
}

Schema TaskResponse::compose() {
  // The status is a plain string, so its two values are documented and not enforced by the schema.
  // The closing time may be missing or null, which lets a task that is still open use this same
  // record.
  return RecordSchema()
      .required("id", Schema::ref("TaskId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("intent", Schema::string())
      .required("openedBy", Schema::ref("UserId"))
      .required("openedAt", Schema::string().format("date-time"))
      .required("status", Schema::string().description("`open` | `closed`"))
      .optional("closedAt", Schema::string().or_null().format("date-time"))
      .optional("next", Schema::string().or_null().description(
                            "What to run next — every write under this task should carry\n"
                            "`X-Quorvex-Task: <id>`."))
      .build();
}

}  // namespace quorvex::api::dto
