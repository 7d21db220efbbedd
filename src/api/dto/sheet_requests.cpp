/*
 * Builds the wire schemas for the bodies that create and change sheets and their columns. Creating
 * a sheet embeds a list of NewHeaderRequest records, the same shape used to add a header later. In
 * the update bodies a missing key and an explicit null can mean different things, so a client must
 * not fill in null for fields it does not want to touch. Rules that compare a body with itself or
 * with the stored sheet are given in descriptions, as the schemas cannot check them.
 */
#include "api/dto/sheet.hpp"

namespace quorvex::api::dto {

Schema CreateSheetRequest::compose() {
  // The key column is named by code because header ids are assigned by the server and do not exist
  // yet. With headers coded "amount" and "day", a primaryKeyCode of "amount" is fine, while
  // "total" matches none and breaks the rule, as would two headers both coded "amount".
  return RecordSchema()
      .required("name", Schema::string())
      .optional("description", Schema::string().or_null())
      .required("headers", Schema::array(Schema::ref("NewHeaderRequest")))
      .required("primaryKeyCode", Schema::string().example("amount").description(
                                      "Must match `code` of exactly one entry in `headers`."))
      .optional("writeMode",
                Schema::ref("WriteModeDto")
                    .description("ADR 0030: 写入模式,默认 `strong`。`ingest` 建摄入表(创建时定、"
                                 "不可变;\nasync 写路径 0030 Step2 未实现前行为暂同 strong)。"))
      .optional(
          "mutationPolicy",
          Schema::ref("MutationPolicyDto")
              .description("ADR 0059 v4 ⑥ — mutation policy, default `mutable`. Use `append_only`\n"
                           "for raw accumulation sheets (crawler sinks): create only, no in-place\n"
                           "update / delete. (Derived sheets are system-managed via their kind.)"))
      .build();
}

Schema UpdateSheetRequest::compose() {
  // An empty object changes nothing. Sending description as null wipes the text, so dropping that
  // key or turning it into null along the way changes the result.
  return RecordSchema()
      .optional("name", Schema::string().or_null())
      .optional("description",
                Schema::string().or_null().description(
                    "Triple-state: `null` clears the description, missing leaves it,\n"
                    "non-null sets it. The server holds it as an optional inside an optional,\n"
                    "so an explicit `null` arrives as a present key with no value, apart from a "
                    "missing key."))
      .build();
}

Schema NewHeaderRequest::compose() {
  // The names required and unique are settings of the new column and have no bearing on which keys
  // this body must carry. Only code and displayName are needed, and sending just those two gives
  // an auto-inferred column. The two flags can be left out but not null, while UpdateHeaderRequest
  // allows null for them.
  return RecordSchema()
      .required("code", Schema::string().example("amount"))
      .required("displayName", Schema::string())
      .optional("meta", Schema::object().or_null())
      .optional("formula", Schema::string().or_null())
      .optional("required", Schema::boolean())
      .optional("unique", Schema::boolean())
      .optional("defaultValue", Schema::null_or(Schema::ref("CellValue")))
      .optional("display", Schema::object().or_null())
      .build(
          "Request body for adding a header. `id` / `order` are server-assigned.\n"
          "\n"
          "`meta` is optional (ADR 0023): omit it to create an auto-inferred\n"
          "column whose type is decided on first non-empty cell input. Provide it\n"
          "to explicitly choose a type — the column is then \"locked\" and writes\n"
          "of incompatible types return `ValueTypeMismatch`.");
}

Schema UpdateHeaderRequest::compose() {
  // The ban on combining ordered with formula is not expressed in the schema, so a body holding
  // both still fits its shape.
  return RecordSchema()
      .optional("displayName", Schema::string().or_null())
      .optional("meta", Schema::object().or_null())
      .optional("required", Schema::boolean().or_null())
      .optional("unique", Schema::boolean().or_null())
      .optional("formula", Schema::string().or_null())
      .optional("defaultValue", Schema::object().or_null())
      .optional("display", Schema::object().or_null())
      .optional("ordered",
                Schema::object().or_null().description(
                    "有序列(累计/排名)spec。提供则设为有序列(`Some(Some)`),省略不动。与 formula "
                    "互斥。"))
      .build(
          "Body for `PATCH /v1/workspaces/{wid}/sheets/{sid}/headers/{hid}`.\n"
          "\n"
          "All fields optional. Tri-state Option-Option for `formula` /\n"
          "`defaultValue` so the wire form can clear them (`null`) vs leave\n"
          "unchanged (omit).\n"
          "\n"
          "`code` and `order` are intentionally missing — see service docs.");
}

Schema ReorderHeadersRequest::compose() {
  // The array gives the full new order. For a sheet with headers a, b and c, the list c, a, b is
  // valid, while c, a is not, because moving one column still means sending them all.
  return RecordSchema()
      .required("headerIds", Schema::array(Schema::ref("HeaderId")))
      .build(
          "Body for `POST /v1/workspaces/{wid}/sheets/{sid}/headers/reorder`.\n"
          "`headerIds` must equal the current sheet's header id set (same\n"
          "length, same members) — service-layer guards against adds/removes.");
}

}  // namespace quorvex::api::dto
