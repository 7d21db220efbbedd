/*
 * Builds the schemas for an automation as it is read, created and changed, and for one entry of
 * its execution log. The three automation schemas share field names but differ in what they
 * demand: the read form lists what the server fills in, the create body leaves that out, and the
 * update body requires nothing. Each schema is built on its own, so a field added to one has to be
 * added to the others by hand.
 */
#include "api/dto/automation.hpp"

namespace quorvex::api::dto {

Schema AutomationDto::compose() {
  // `trigger`, `condition` and the elements of `actions` are plain objects here, so a document
  // with an unknown trigger shape still satisfies this schema. Checking their content has to
  // happen where they are decoded.
  return RecordSchema()
      .required("id", Schema::ref("AutomationId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("name", Schema::string())
      .optional("description", Schema::string().or_null())
      .required("enabled", Schema::boolean())
      .required("trigger",
                Schema::object().description(
                    "What fires this automation. Externally-tagged enum (see\n"
                    "`quorvex_automation::Trigger`). Rendered as a free-form object until the "
                    "automation domain library gives the trigger a schema of its own."))
      .optional("condition", Schema::object().or_null())
      .required("actions",
                Schema::array(Schema::object())
                    .description("Ordered list of actions executed when the trigger fires + the\n"
                                 "condition (if any) evaluates true. Schema is a free-form array."))
      .required("createdAt", Schema::string().format("date-time"))
      .required("updatedAt", Schema::string().format("date-time"))
      .required("createdBy", Schema::ref("UserId"))
      .build();
}

// Leaves out `id`, `workspaceId`, `enabled`, the timestamps and `createdBy`, which the read form
// requires, so their values can't come from this body as described. `actions` must be present, but
// the schema sets no minimum length and an empty array satisfies it.
Schema CreateAutomationRequest::compose() {
  return RecordSchema()
      .required("name", Schema::string())
      .optional("description", Schema::string().or_null())
      .required("trigger", Schema::object())
      .optional("condition", Schema::object().or_null())
      .required("actions", Schema::array(Schema::object()))
      .build();
}

// With every field optional, an empty object is a valid body. Each field also accepts null, so the
// handler must tell a missing field from a null one if the two are to mean different things.
// `enabled` is not among the fields.
Schema UpdateAutomationRequest::compose() {
  return RecordSchema()
      .optional("name", Schema::string().or_null())
      .optional("description", Schema::string().or_null())
      .optional("trigger", Schema::object().or_null())
      .optional("condition", Schema::object().or_null())
      .optional("actions", Schema::array(Schema::object()).or_null())
      .build();
}

// `triggerContextJson` is declared as a string and not as an object, so the schema says nothing
// about its content and a client has to parse it separately. `completedAt` and `error` may be
// absent or null, which lets an entry describe a run that has not ended or has not failed.
Schema ExecutionLogDto::compose() {
  return RecordSchema()
      .required("id", Schema::ref("AuditLogId"))
      .required("automationId", Schema::ref("AutomationId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("status", Schema::string().example("success"))
      .optional("error", Schema::string().or_null())
      .required("retryCount", Schema::integer().format("int32").minimum(0))
      .required("triggerContextJson", Schema::string())
      .required("triggeredAt", Schema::string().format("date-time"))
      .optional("completedAt", Schema::string().or_null().format("date-time"))
      .build();
}

}  // namespace quorvex::api::dto
