/*
 * Describes a stored row and the two request bodies that write one. The id, timestamps and
 * revision appear only in the row that is read back, so clients can't set them through these
 * bodies.
 */
#include "api/dto/sheet.hpp"

namespace quorvex::api::dto {

// A missing cell means empty, so readers must not treat an absent key as an error. `deletedAt`
// lets a deleted row still be represented in this shape.
Schema EntryDto::compose() {
  return RecordSchema()
      .required("id", Schema::ref("EntryId"))
      .required("sheetId", Schema::ref("SheetId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("values", Schema::object().description(
                              "`HeaderId → CellValue` map. Cells absent here mean `Empty`."))
      .required("createdAt", Schema::string().format("date-time"))
      .optional("createdBy", Schema::null_or(Schema::ref("UserId")))
      .required("updatedAt", Schema::string().format("date-time"))
      .optional("updatedBy", Schema::null_or(Schema::ref("UserId")))
      .required("revision", Schema::integer().format("int64").minimum(0))
      .optional("deletedAt", Schema::string().or_null().format("date-time"))
      .build();
}

Schema CreateEntryRequest::compose() {
  return RecordSchema()
      .required("values", Schema::object())
      .optional("idempotencyKey",
                Schema::string().or_null().description(
                    "ADR 0030 Step2 — optional idempotency key for `WriteMode::Ingest` sheets.\n"
                    "Re-sending the same key (e.g. an at-least-once client replaying after a\n"
                    "disconnect) lands the row at most once (content-addressed id + apply-time\n"
                    "dedup). Ignored on Strong sheets (synchronously durable). The response\n"
                    "carries `x-ingest-seq` + `x-ingest-durable-watermark` headers so a client\n"
                    "can track when its enqueued write became durable."))
      .build();
}

// `expectedRevision` is required and has the type and range of `EntryDto`'s `revision`, so a
// client can send back the number it last read.
Schema UpdateEntryRequest::compose() {
  return RecordSchema()
      .required("expectedRevision", Schema::integer().format("int64").minimum(0))
      .required("values", Schema::object())
      .build();
}

}  // namespace quorvex::api::dto
