/*
 * Builds the schemas for a channel, the bodies that create and change it, and the outcome of
 * fetching through it. The read form carries both configuration and health, while the two request
 * bodies cover only the configuration a client may set. The result of a manual fetch embeds the
 * fetch log by reference, so the log entry has the same shape there as on its own.
 */
#include "api/dto/channel.hpp"

namespace quorvex::api::dto {

// `stale` is worked out when the channel is read, so it can turn true between two reads without
// any change to the record or to `updatedAt`. `lastFetchAt` is no substitute for `lastSuccessAt`:
// after a success at 08:00 and a failed try at 09:00 the first says 09:00 and the second still
// 08:00, and staleness is measured from 08:00.
Schema ChannelDto::compose() {
  return RecordSchema()
      .required("id", Schema::ref("ChannelId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("sheetId", Schema::ref("SheetId"))
      .required("name", Schema::string())
      .required("kind", Schema::object().description(
                            "Channel kind + per-kind config (HTTP url / headers / mapping,\n"
                            "etc.). Externally-tagged enum. Rendered as a free-form object for "
                            "now; a later milestone gives the channel kind a schema of its own."))
      .required("status", Schema::string().example("active"))
      .optional("cron", Schema::string().or_null())
      .optional("lastFetchAt", Schema::string().or_null().format("date-time"))
      .optional("lastSuccessAt",
                Schema::string()
                    .or_null()
                    .format("date-time")
                    .description(
                        "Last *successful* fetch (RFC3339) — distinct from `lastFetchAt`, which\n"
                        "also advances on failed attempts. Absent until the first success.\n"
                        "Drives `stale` (ADR 0034 #3)."))
      .required("failureStreak", Schema::integer().format("int32").minimum(0))
      .required("stale",
                Schema::boolean().description(
                    "`true` when the last success is older than the channel's staleness\n"
                    "window (≈ `stale_after_misses ×` its cron cadence, with a 1h floor /\n"
                    "manual-only fallback) — the target sheet may be showing outdated data\n"
                    "(ADR 0034 #3). Computed at read time."))
      .required("createdAt", Schema::string().format("date-time"))
      .required("updatedAt", Schema::string().format("date-time"))
      .required("createdBy", Schema::ref("UserId"))
      .build("`Channel` on the wire (camelCase, RFC3339 timestamps).");
}

// A channel is tied to its target sheet here: `sheetId` is required in this body and has no
// counterpart in the update body. `cron` may be missing or null, which describes a channel without
// a schedule.
Schema CreateChannelRequest::compose() {
  return RecordSchema()
      .required("sheetId", Schema::ref("SheetId"))
      .required("name", Schema::string())
      .required("kind", Schema::object())
      .optional("cron", Schema::string().or_null())
      .build(
          "Body for `POST /v1/workspaces/{wid}/channels`. `workspaceId` /\n"
          "`createdBy` are filled by the handler from the URL path + principal.");
}

// For `cron` a missing field and a null one are different requests: missing leaves the schedule
// alone, null removes it, and a string replaces it. A decoder that folds null into missing would
// make it impossible to clear a schedule. `name` and `kind` accept null as well, but the tri-state
// rule is stated for `cron` alone.
Schema UpdateChannelRequest::compose() {
  return RecordSchema()
      .optional("name", Schema::string().or_null())
      .optional("kind", Schema::object().or_null())
      .optional("cron", Schema::string().or_null())
      .build(
          "Body for `PATCH /v1/workspaces/{wid}/channels/{cid}`. `cron` is tri-state (missing / "
          "null / set), like the channel service's optional value that may itself be empty.");
}

// The length of `rowErrors` is not the number of failed rows, because the list is capped. If 100
// rows are fetched and 40 inserted, 60 failed but at most 50 messages are listed, so the count has
// to come from the two totals. Unlike the other optional fields nearby, `rowErrors` may be left
// out but is not declared nullable.
Schema FetchResultDto::compose() {
  return RecordSchema()
      .required("rowsFetched", Schema::integer().format("int32").minimum(0).description(
                                   "Total rows produced by the fetcher."))
      .required("rowsInserted",
                Schema::integer().format("int32").minimum(0).description(
                    "Rows actually persisted into the target sheet (excludes per-row\n"
                    "errors during `create_entry`)."))
      .optional("rowErrors",
                Schema::array(Schema::string())
                    .description("Per-row insertion failures (e.g. type mismatch against the\n"
                                 "header meta). Capped at 50 to keep the response bounded."))
      .required("log", Schema::ref("FetchLogDto"))
      .build("Response from `POST /v1/workspaces/{wid}/channels/{cid}/fetch`.");
}

// `rows` is a single required count, so a failed fetch has to report a number too. `completedAt`
// and `error` may be absent or null.
Schema FetchLogDto::compose() {
  return RecordSchema()
      .required("id", Schema::ref("AuditLogId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("channelId", Schema::ref("ChannelId"))
      .required("outcome", Schema::string().example("success"))
      .required("rows", Schema::integer().format("int32").minimum(0))
      .optional("error", Schema::string().or_null())
      .required("startedAt", Schema::string().format("date-time"))
      .optional("completedAt", Schema::string().or_null().format("date-time"))
      .build("`FetchLog` on the wire.");
}

}  // namespace quorvex::api::dto
