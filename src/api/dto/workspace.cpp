/*
 * Builds the schemas of the API document for a workspace, its settings and status, its members,
 * and the bodies that create or change them. Each composer takes no input and keeps no state: it
 * fills a RecordSchema builder field by field and closes it with a description, except the status,
 * which is a choice between three such records. Records point at one another by component name
 * through Schema::ref, so composers do not call each other and can run in any order. A referenced
 * name must be registered under exactly that spelling, or the link leads nowhere.
 */
#include "api/dto/workspace.hpp"

#include <utility>
#include <vector>

namespace quorvex::api::dto {

namespace {

// A constant rather than the clock, so the example text is the same on each run.
constexpr std::string_view kExampleTime = "2026-01-15T12:00:00Z";

// One status alternative: the status's own data, then its `kind` tag.
Schema status_alternative(RecordSchema data, std::string_view kind) {
  // A one-value enum pins `kind`, so an object tagged `active` cannot match the `suspended`
  // alternative. The tag is required because it is what tells the alternatives apart.
  return data.required("kind", Schema::string_enum({kind})).build();
}

}  // namespace

Schema WorkspaceDto::compose() {
  return RecordSchema()
      .required("id", Schema::ref("WorkspaceId"))
      .required("name", Schema::string())
      .required("slug", Schema::string())
      .required("status", Schema::ref("WorkspaceStatusDto"))
      .required("ownerUserId", Schema::ref("UserId"))
      .required("createdAt", Schema::string().format("date-time").example(kExampleTime))
      .required("updatedAt", Schema::string().format("date-time").example(kExampleTime))
      .required("settings", Schema::ref("WorkspaceSettingsDto"))
      .build("`Workspace` on the wire (camelCase, RFC3339 timestamps, flat status).");
}

// Both workspace request bodies reference this schema, so a field made required here becomes
// required inside their `settings` too: a PATCH that sends `settings` must carry locale, timezone
// and featureFlags. `processPolicy` is a plain string, so its two values are stated in the
// description and not checked by the schema.
Schema WorkspaceSettingsDto::compose() {
  return RecordSchema()
      .required("locale", Schema::string())
      .required("timezone", Schema::string())
      .required("featureFlags", Schema::map(Schema::boolean(), Schema::string()))
      .optional("attention",
                Schema::ref("AttentionPolicyDto")
                    .description(
                        "When the pipeline views raise their voice — thresholds only; the rules\n"
                        "(halted ⇒ red, broken feed ⇒ amber) stay product-owned. Omitted on a\n"
                        "PATCH body ⇒ the product defaults."))
      .optional(
          "processPolicy",
          Schema::string()
              .or_null()
              .example("standard")
              .description("过程层规则层策略 (WP6): `relaxed` | `standard` (default). Optional on\n"
                           "the wire so an older client PATCHing settings does not silently reset\n"
                           "it — an omitted field keeps the stored value."))
      .build("`WorkspaceSettings` mirror — same fields, camelCase rename only.");
}

// All three thresholds are optional with a minimum of 0, so `{}` is valid and is documented as 0,
// 7 and 15, while -1 does not validate. The defaults are literals here and have to be kept equal
// to the domain defaults by hand.
Schema AttentionPolicyDto::compose() {
  return RecordSchema()
      .optional("backlogThreshold",
                Schema::integer().minimum(0).default_value(0).description(
                    "Waiting rows that float a pipeline up as needing action (0 = any)."))
      .optional("staleDays",
                Schema::integer().format("int32").minimum(0).default_value(7).description(
                    "Days without a write after which a table reads as possibly-dead."))
      .optional("roundWindowMinutes",
                Schema::integer().format("int32").minimum(0).default_value(15).description(
                    "Minutes of writes that count as one collection round when the ledger\n"
                    "has no task to group by."))
      .build(
          "`AttentionPolicy` mirror — same fields, camelCase rename only.\n"
          "\n"
          "A missing field takes the domain default, not zero, so a body without\n"
          "`attention` from an older (pre-0062) client is not read as `staleDays: 0`,\n"
          "which would make every table look dead the moment it is written.");
}

// `one_of` accepts a value only if exactly one alternative matches, which the differing `kind`
// values ensure. A new status needs its own `kind`.
Schema WorkspaceStatusDto::compose() {
  std::vector<Schema> members;
  members.push_back(status_alternative(RecordSchema(), "active"));
  // std::move makes the builder chain's result an rvalue, so the by-value parameter can take over
  // the temporary's contents.
  members.push_back(
      status_alternative(std::move(RecordSchema()
                                       .required("reason", Schema::string())
                                       .required("since", Schema::string().format("date-time"))),
                         "suspended"));
  members.push_back(status_alternative(
      std::move(RecordSchema().required("willPurgeAt", Schema::string().format("date-time"))),
      "deleting"));
  return Schema::one_of(std::move(members))
      .description(
          "Flat tagged form of `WorkspaceStatus`. A status is one flat object with a\n"
          "stable `kind` field rather than an object keyed by the status name; `kind`\n"
          "values are snake_case, and a status's own fields are camelCase on the wire\n"
          "like the rest of the API.");
}

Schema CreateWorkspaceRequest::compose() {
  return RecordSchema()
      .required("name", Schema::string())
      .required("slug", Schema::string())
      .optional("settings", Schema::null_or(Schema::ref("WorkspaceSettingsDto")))
      .build(
          "Body for `POST /v1/workspaces`. `ownerUserId` is intentionally NOT a\n"
          "field — the API layer fills it from the authenticated principal.");
}

// Unlike creation, `{}` is valid here, and each field also accepts null.
Schema UpdateWorkspaceRequest::compose() {
  return RecordSchema()
      .optional("name", Schema::string().or_null())
      .optional("settings", Schema::null_or(Schema::ref("WorkspaceSettingsDto")))
      .optional("slug", Schema::string().or_null().description(
                            "Optional slug rename — if present, also re-routes the unique\n"
                            "`slug → id` index. Pass `None` (i.e. omit) to leave the slug\n"
                            "unchanged."))
      .build("Body for `PATCH /v1/workspaces/{wid}`. All fields optional.");
}

Schema MemberDto::compose() {
  return RecordSchema()
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("userId", Schema::ref("UserId"))
      .required("role", Schema::string().example("editor"))
      .required("joinedAt", Schema::string().format("date-time"))
      .optional("invitedBy", Schema::null_or(Schema::ref("UserId")))
      .build("`Member` on the wire.");
}

// `role` is required, so an empty PATCH body does not validate, in contrast to the workspace
// PATCH.
Schema UpdateMemberRequest::compose() {
  return RecordSchema()
      .required("role", Schema::string().example("editor"))
      .build("Body for `PATCH /v1/workspaces/{wid}/members/{uid}`.");
}

}  // namespace quorvex::api::dto
