/*
 * Describes the wire form of a stored attachment's metadata as a schema put together from
 * literals, with no input and no state. The identifiers of the attachment, its workspace and its
 * uploader are references by name, so their format is defined once elsewhere.
 */
#include "api/dto/attachment.hpp"

namespace quorvex::api::dto {

Schema AttachmentDto::compose() {
  // Only `thumbnailKey` may be left out, and it may also be null, so a reader has to accept both
  // forms of "no thumbnail". `sizeBytes` is a 64-bit integer because a 32-bit one would end at
  // 2147483647 bytes, just under 2 GiB.
  return RecordSchema()
      .required("id", Schema::ref("AttachmentId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("name", Schema::string())
      .required("mime",
                Schema::string()
                    .example("image/png")
                    .description("MIME type (e.g. `\"image/png\"`). `AttachmentMime` is a thin\n"
                                 "`String` wrapper — schema renders as string here."))
      .required("sizeBytes", Schema::integer().format("int64").minimum(0))
      .required("objectKey",
                Schema::string().description(
                    "Object-store key. Surfaced for ops/debug — clients typically use\n"
                    "`GET /v1/workspaces/{wid}/attachments/{aid}/content` instead of\n"
                    "constructing object-store URLs themselves."))
      .optional("thumbnailKey", Schema::string().or_null())
      .required("uploadedBy", Schema::ref("UserId"))
      .required("uploadedAt", Schema::string().format("date-time"))
      .build("`Attachment` on the wire.");
}

}  // namespace quorvex::api::dto
