// The composed schema of at least one record of every family, byte for byte. Each expectation is
// written as the record's JSON in any key order; the document prints keys sorted, so both sides go
// through the same compact writer and must then agree byte for byte.
#include <gtest/gtest.h>

#include "api/catalog.hpp"

namespace quorvex::api::testing {
namespace {

// Pins the JSON that registered schemas print, so that a changed description, enum value, bound or
// required list makes a test fail. Each table row pairs a schema name with hand-written JSON; the
// first test parses that JSON, prints it and the registered schema through one compact writer, and
// compares the two strings. That comparison cannot show what the writer itself does, so the second
// test checks two schemas, also present in the table, against literal output, one indented and one
// compact. The tests share only the constant table and can run in either order.
struct Expected {
  // Goes unchanged to `registered` as the lookup key and is also streamed into the failure
  // messages, so it has to be spelled exactly as the schema is registered, including case. It is a
  // view of a string literal, which lives for the whole program, so a row owns nothing and needs
  // no cleanup.
  std::string_view name;
  // Raw JSON text, parsed only inside the test. The literals use the delimiter `json` because many
  // descriptions contain a closing parenthesis followed by a quote, as at the end of the `EntryId`
  // description, which would end a plain raw string early. In a raw string `\n` stays as a
  // backslash and an n, and the JSON parser turns it into a newline; a real line break is allowed
  // only between tokens, where it is whitespace, and never inside a quoted JSON string.
  std::string_view json;
};

// Key order and spacing in a row are free, but array order counts: `enum`, `required`, `oneOf` and
// `type` lists must follow the registered order. Details that look uneven are compared too.
// `suspiciousWindowMinutes` is `int64` with no minimum, `created` has a minimum but no format, and
// `PinnedChipDto` uses `header_id` where most rows use camelCase and repeats each variant's
// description on the inner object. A description may sit beside a `$ref`, as in `writeMode`, or
// inside the `oneOf` branch, as in `provenance`; moving it changes the printed text. A new row
// needs no other change, since the loop reads the whole array.
const Expected kExpected[] = {
    {"EntryId", R"json({"type": "string", "format": "ulid",
      "description": "ULID-backed `EntryId` (`ent_<26 ulid chars>`)",
      "examples": ["ent_01HZK3J6Y8VKMW7E9DGBPQR4XS"]})json"},
    {"LedgerRecordId", R"json({"type": "string", "format": "ulid",
      "description": "ULID-backed `LedgerRecordId` (`led_<26 ulid chars>`)",
      "examples": ["led_01HZK3J6Y8VKMW7E9DGBPQR4XS"]})json"},
    {"RefKind", R"json({"type": "string", "enum": ["header", "sheet", "entry", "index"],
      "description": "What kind of reference target failed to resolve. Carried in\n[`FormulaError::Ref`] so the cell-level popover can distinguish\n\"column was renamed\" from \"sheet was deleted\" without re-parsing\nthe formula source. Frontend uses this to pick the right copy and\ndrive the `did-you-mean…` suggestion search against the right\nhaystack (headers vs sheets vs ids)."})json"},
    {"Reference", R"json({"type": "object",
      "description": "A directed reference from one entry to another, via a specific Reference\nheader. v4 stores references as structured records rather than v3's\nstring-concatenated form — every reference is queryable, type-safe, and\ncan be enforced by integrity checks (on_delete: Restrict/SetNull/Cascade).",
      "required": ["workspace_id", "source_entry", "target_entry", "via_header", "created_at"],
      "properties": {
        "workspace_id": {"$ref": "#/components/schemas/WorkspaceId"},
        "source_entry": {"$ref": "#/components/schemas/EntryId"},
        "target_entry": {"$ref": "#/components/schemas/EntryId"},
        "via_header": {"$ref": "#/components/schemas/HeaderId"},
        "created_at": {"type": "string", "format": "date-time", "example": "2026-01-15T12:00:00Z"}}})json"},
    {"OnDelete", R"json({"type": "string", "enum": ["restrict", "set_null", "cascade"],
      "description": "What happens to the source entry's reference cell when the target entry\nis deleted. Declared at the `HeaderMeta::Reference` level, applied at delete."})json"},
    {"WriteModeDto", R"json({"type": "string", "enum": ["strong", "ingest"],
      "description": "Wire shape of [`quorvex_sheet::WriteMode`] (ADR 0030). `\"strong\"` (默认,\n强一致) / `\"ingest\"` (async 摄入,弱 read-your-writes)。Ingest 的 async 写\n路径(0030 Step2)已落地:写入队即返回,worker 批量异步落盘,弱 RYW + 背压 +\n崩溃恢复 + 死信 + 幂等重发(`idempotencyKey`)。"})json"},
    {"StructureProvenanceDto", R"json({"type": "object",
      "description": "Wire shape of [`quorvex_sheet::StructureProvenance`] — the structural\ncounterpart of a row's ledger attribution.",
      "properties": {
        "actor": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/UserId"}]},
        "taskId": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/TaskId"}]},
        "at": {"type": ["string", "null"], "format": "date-time"}}})json"},
    {"HeaderDto", R"json({"type": "object",
      "required": ["id", "code", "displayName", "meta", "required", "unique", "display", "order", "kind", "inferred", "crossSheetRefs"],
      "properties": {
        "id": {"$ref": "#/components/schemas/HeaderId"},
        "code": {"type": "string", "example": "amount", "description": "Stable column identifier (snake_case, max ~40 chars)."},
        "displayName": {"type": "string"},
        "meta": {"type": "object", "description": "Header type + per-type config. Externally-tagged enum\n(`{\"kind\":\"text\",...}`). Schema rendered as a free-form object;\nits typed schema moves into the domain library in milestone M+."},
        "formula": {"type": ["string", "null"]},
        "required": {"type": "boolean"},
        "unique": {"type": "boolean"},
        "defaultValue": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/CellValue"}]},
        "display": {"type": "object", "description": "Per-column display hints (width / alignment / hidden flag)."},
        "order": {"type": "integer", "format": "int32", "minimum": 0},
        "kind": {"type": "string", "example": "row", "description": "`row` (default, every entry has a cell) or `scalar` (sheet-level\naggregate slot — value in `sheet.aggregates`). Schema v2."},
        "inferred": {"type": "boolean", "description": "ADR 0023 — `true` while the column type is still being auto-\ninferred from cell inputs. Cleared on any of: user explicitly\npicks a type, formula references this column, or a snapshot\nfingerprint captures the column. Frontend renders a small\n\"auto\" badge while true so users see widening is still in play."},
        "crossSheetRefs": {"type": "array", "items": {"type": "string"}, "description": "Distinct sheet names this header's `formula` references via the\n`Sheet.col` cross-sheet syntax (ADR 0020 D1), extracted from the\nparsed AST server-side. Empty when there's no formula or it's\npurely same-sheet. The frontend uses this (not a client-side\nregex, which false-positived on decimals like `2024.05`) to\nlabel cross-sheet aggregates."},
        "ordered": {"type": ["object", "null"], "description": "`Some` 表示这是「有序列」(累计/排名,原地加列,值由系统按序整列算出)。\n前端据此标识该列、把它当只读(用户不应手填,后端写校验也会拦)。"},
        "provenance": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/StructureProvenanceDto", "description": "结构账本 §5.1 — who added this column, under which task, when. Omitted\nwhen nothing was recorded (every column that predates the structural\nledger); the UI then says「建立于结构账本之前」rather than guessing."}]}}})json"},
    {"EntryDto", R"json({"type": "object",
      "required": ["id", "sheetId", "workspaceId", "values", "createdAt", "updatedAt", "revision"],
      "properties": {
        "id": {"$ref": "#/components/schemas/EntryId"},
        "sheetId": {"$ref": "#/components/schemas/SheetId"},
        "workspaceId": {"$ref": "#/components/schemas/WorkspaceId"},
        "values": {"type": "object", "description": "`HeaderId → CellValue` map. Cells absent here mean `Empty`."},
        "createdAt": {"type": "string", "format": "date-time"},
        "createdBy": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/UserId"}]},
        "updatedAt": {"type": "string", "format": "date-time"},
        "updatedBy": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/UserId"}]},
        "revision": {"type": "integer", "format": "int64", "minimum": 0},
        "deletedAt": {"type": ["string", "null"], "format": "date-time"}}})json"},
    {"UpdateEntryRequest", R"json({"type": "object", "required": ["expectedRevision", "values"],
      "properties": {"expectedRevision": {"type": "integer", "format": "int64", "minimum": 0},
                     "values": {"type": "object"}}})json"},
    {"CreateSheetRequest",
     R"json({"type": "object", "required": ["name", "headers", "primaryKeyCode"],
      "properties": {
        "name": {"type": "string"},
        "description": {"type": ["string", "null"]},
        "headers": {"type": "array", "items": {"$ref": "#/components/schemas/NewHeaderRequest"}},
        "primaryKeyCode": {"type": "string", "example": "amount", "description": "Must match `code` of exactly one entry in `headers`."},
        "writeMode": {"$ref": "#/components/schemas/WriteModeDto", "description": "ADR 0030: 写入模式,默认 `strong`。`ingest` 建摄入表(创建时定、不可变;\nasync 写路径 0030 Step2 未实现前行为暂同 strong)。"},
        "mutationPolicy": {"$ref": "#/components/schemas/MutationPolicyDto", "description": "ADR 0059 v4 ⑥ — mutation policy, default `mutable`. Use `append_only`\nfor raw accumulation sheets (crawler sinks): create only, no in-place\nupdate / delete. (Derived sheets are system-managed via their kind.)"}}})json"},
    {"ReorderHeadersRequest", R"json({"type": "object", "required": ["headerIds"],
      "description": "Body for `POST /v1/workspaces/{wid}/sheets/{sid}/headers/reorder`.\n`headerIds` must equal the current sheet's header id set (same\nlength, same members) — service-layer guards against adds/removes.",
      "properties": {"headerIds": {"type": "array", "items": {"$ref": "#/components/schemas/HeaderId"}}}})json"},
    {"UpdateTransformRequest", R"json({"type": "object",
      "description": "`PATCH /sheets/{sid}/transform` — 改一步变换的**参数**(生产画布 WP14).\n\nExactly one field. The variant must match the transform already on the\nsheet: this endpoint re-parameterises a step, it does not turn one kind of\nstep into another (that changes the columns, i.e. it is a different table —\nthe create endpoints are for that, and they say so).",
      "properties": {
        "filter": {"type": ["object", "null"], "description": "筛选成表:新的条件。"},
        "onHeaderIds": {"type": ["array", "null"], "items": {"$ref": "#/components/schemas/HeaderId"}, "description": "去重成表:新的键。"},
        "partitionBy": {"type": ["array", "null"], "items": {"$ref": "#/components/schemas/HeaderId"}, "description": "排行榜 / 保留最新:分区列(可空 ⇒ 全表一组)。与 `orderBy` 同时给。"},
        "orderBy": {"type": ["object", "null"]},
        "n": {"type": ["integer", "null"], "format": "int32", "minimum": 0}}})json"},
    {"RematerializeResponse",
     R"json({"type": "object", "required": ["created", "restored", "deleted"],
      "description": "Response for `POST /sheets/{sid}/rematerialize` (ADR 0027) — how many\nderived rows changed during reconcile.",
      "properties": {"created": {"type": "integer", "minimum": 0},
                     "restored": {"type": "integer", "minimum": 0},
                     "deleted": {"type": "integer", "minimum": 0}}})json"},
    {"PinnedChipDto",
     R"json({"description": "`PinnedChip` mirror — one control on the table's quick-filter strip.\n\n**Pin ≠ active**: this says the control exists, not that its condition is\ncurrently in `filter`. Wire shape is externally tagged, matching the domain\nenum: `{\"value\": {…}}` / `{\"column\": {…}}` / `{\"lens\": {}}`.",
      "oneOf": [
        {"type": "object", "description": "Renders as a chip toggling exactly this condition.", "required": ["value"],
         "properties": {"value": {"type": "object", "description": "Renders as a chip toggling exactly this condition.",
           "required": ["header_id", "op", "value"],
           "properties": {
             "header_id": {"$ref": "#/components/schemas/HeaderId"},
             "op": {"$ref": "#/components/schemas/FilterOpDto", "description": "`equals` / `contains` / … — any atomic filter op."},
             "value": {"$ref": "#/components/schemas/CellValue"},
             "between_upper": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/CellValue"}]}}}}},
        {"type": "object", "description": "Renders as a value dropdown over the column's loaded values.", "required": ["column"],
         "properties": {"column": {"type": "object", "description": "Renders as a value dropdown over the column's loaded values.",
           "required": ["header_id"], "properties": {"header_id": {"$ref": "#/components/schemas/HeaderId"}}}}},
        {"type": "object", "description": "Renders the 「只看」 row — 全部 / 已处理 / 待处理 — on a table an\nextraction reads. No fields: the three slices are the two values of\ncoverage plus their union, and which pipeline the figures speak for is\nthe client's `?pipeline=` choice over the graph's consumer edges, not\nstate stored on the pin.", "required": ["lens"],
         "properties": {"lens": {"type": "object", "description": "Renders the 「只看」 row — 全部 / 已处理 / 待处理 — on a table an\nextraction reads. No fields: the three slices are the two values of\ncoverage plus their union, and which pipeline the figures speak for is\nthe client's `?pipeline=` choice over the graph's consumer edges, not\nstate stored on the pin."}}}]})json"},
    {"TaskResponse",
     R"json({"type": "object", "required": ["id", "workspaceId", "intent", "openedBy", "openedAt", "status"],
      "properties": {
        "id": {"$ref": "#/components/schemas/TaskId"},
        "workspaceId": {"$ref": "#/components/schemas/WorkspaceId"},
        "intent": {"type": "string"},
        "openedBy": {"$ref": "#/components/schemas/UserId"},
        "openedAt": {"type": "string", "format": "date-time"},
        "status": {"type": "string", "description": "`open` | `closed`"},
        "closedAt": {"type": ["string", "null"], "format": "date-time"},
        "next": {"type": ["string", "null"], "description": "What to run next — every write under this task should carry\n`X-Quorvex-Task: <id>`."}}})json"},
    {"DerivationListResponse", R"json({"type": "object", "required": ["items"],
      "description": "`GET /derivations` — the workspace's extraction lines, optionally narrowed\nto one source sheet.\n\nAdded for the 委托 card's wait state: it polls this to notice the moment an\nagent's draft lands. That is also why it is the id-only\n[`DerivationResponse`] and not the review shape — a poll running on a timer\nis exactly the kind of endpoint golden expected values must never leak from.",
      "properties": {"items": {"type": "array", "items": {"$ref": "#/components/schemas/DerivationResponse"},
        "description": "Creation order (oldest first) — the ledger's own index order, so \"the\ndraft that just arrived\" is the last one."}}})json"},
    {"GoldenReviewRow", R"json({"type": "object", "required": ["sourceEntryId", "expected"],
      "description": "One acceptance sample as a person reviews it: the source row, and what a\ncorrect answer looks like.\n\n**This is the only shape in the system that carries golden expected\nvalues outward.** The pull contract ([`PullResponse`] → [`DerivationResponse`])\nships golden source ids only, and that must stay true — an agent that can\nread the answers can pass acceptance without doing the work, which hollows\nout the whole proof (ADR 0056「立场不可再生」). The split is enforced\nmechanically by `scripts/ci-check-golden-purity`.",
      "properties": {
        "sourceEntryId": {"$ref": "#/components/schemas/EntryId"},
        "expected": {"type": "object", "description": "`target column code → expected value`."},
        "sourceValues": {"type": ["object", "null"], "description": "The source row's cells (`headerId → value`), so the reviewer sees the\npost being judged next to the judgement. Absent when the row has since\nbeen deleted from the source sheet."}}})json"},
    {"PullRequest", R"json({"type": "object", "properties": {
        "limit": {"type": ["integer", "null"], "minimum": 0, "description": "Max pending rows to return (goldens are appended on top)."},
        "taskId": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/TaskId", "description": "Task the pulled batch belongs to (the *why*)."}]},
        "runtime": {"type": ["string", "null"], "description": "Self-reported agent runtime (e.g. `quorvex-cli`, `automation-runner`)\n— recorded in the batch's descriptor (ADR 0058)."},
        "declaredModel": {"type": ["string", "null"], "description": "Model the puller intends to compute with (informational)."}}})json"},
    {"SubmitRow", R"json({"type": "object", "required": ["sourceEntryId", "cells"], "properties": {
        "sourceEntryId": {"$ref": "#/components/schemas/EntryId"},
        "cells": {"type": "object", "description": "`target column code → produced value`."}}})json"},
    {"RowLens", R"json({"type": "string", "enum": ["pending", "covered"],
      "description": "Which slice of the source sheet to look at (缺口 F · 待处理镜头)."})json"},
    {"BatchPageQuery", R"json({"type": "object",
      "description": "Query for `derive status` — pages the batch history so the run view can\nwalk back through every batch instead of seeing a truncated tail.\n\nOnly the history pages. `outstanding` (who is holding rows right now) is\nalways returned whole: it is bounded by concurrency, not by history, and a\npaged view of it would hide orphans.",
      "properties": {
        "batchLimit": {"type": ["integer", "null"], "minimum": 0, "description": "Batches per page (default 50, max 500)."},
        "batchOffset": {"type": ["integer", "null"], "minimum": 0, "description": "How many batches to skip, newest-first (default 0)."}}})json"},
    {"BatchDetailResponse",
     R"json({"description": "`GET /derivations/{did}/batches/{bid}` — one batch, attempt by attempt.\n\nThe run view's batch row says `attempts: 2` and stops there; this is the\ntwo attempts. Every field is a join over records that already existed — the\naccept/reject ledger entries, the rows each one wrote, the recipe's goldens\n— so nothing here is new bookkeeping on the write path.",
      "allOf": [{"$ref": "#/components/schemas/BatchSummary"},
        {"type": "object", "required": ["derivationId", "rowIds", "attemptsDetail", "attemptsTruncated"],
         "properties": {
           "derivationId": {"$ref": "#/components/schemas/DerivationId"},
           "rowIds": {"type": "array", "items": {"$ref": "#/components/schemas/EntryId"}, "description": "Rows this batch was handed at pull time."},
           "taskIntent": {"type": ["string", "null"], "description": "The intent of the task the puller declared, resolved for display\n(站 3.1 归因列真实化). `None` when no task was declared, or the task\nrecord is gone — never a placeholder identity."},
           "attemptsDetail": {"type": "array", "items": {"$ref": "#/components/schemas/BatchAttemptDto"}, "description": "Oldest first — the timeline as it happened."},
           "attemptsTruncated": {"type": "boolean", "description": "`true` when the record scan hit its bound before finding every attempt\n(`attempts_detail.len() < summary.attempts`). A partial timeline that\nsays so beats a complete-looking one that isn't."}}}]})json"},
    {"VerdictResponse", R"json({"type": "object", "required": ["approved", "derivation"],
      "description": "Outcome of a pending-change verdict (WP6).",
      "properties": {
        "approved": {"type": "boolean"},
        "derivation": {"$ref": "#/components/schemas/DerivationResponse", "description": "The recipe after the verdict — version bumped when approved."},
        "next": {"type": ["string", "null"]}}})json"},
    {"VerdictRequest", R"json({"type": "object",
      "description": "Body of `POST /derivations/{did}/pending-change/{approve|reject}` (WP6).\nThe verdict's own reason is optional — the requester's reason is already on\nthe record, and forcing prose for a one-click \"yes, the golden really was\nwrong\" would only breed empty strings.",
      "properties": {"reason": {"type": ["string", "null"]}}})json"},
    {"RuleEventsResponse",
     R"json({"type": "object", "required": ["events", "suspiciousWindowMinutes"],
      "properties": {
        "events": {"type": "array", "items": {"$ref": "#/components/schemas/RuleEventDto"}, "description": "Newest first."},
        "suspiciousWindowMinutes": {"type": "integer", "format": "int64", "description": "Echoed so the UI's tooltip states the same number the server used."}}})json"},
    {"OverrideResponse",
     R"json({"type": "object", "required": ["sourceEntryId", "resultEntryId", "changed", "status"],
      "description": "Outcome of `POST /derivations/{did}/override` (WP3).",
      "properties": {
        "sourceEntryId": {"$ref": "#/components/schemas/EntryId"},
        "resultEntryId": {"$ref": "#/components/schemas/EntryId", "description": "The result row the correction landed on."},
        "changed": {"type": "object", "description": "`code → (before, after)` for every cell that actually moved."},
        "status": {"type": "string", "description": "`human_override` — echoed so a caller never has to hardcode the value."},
        "next": {"type": ["string", "null"]}}})json"},
    {"LedgerRecordDto",
     R"json({"type": "object", "required": ["id", "op", "entryIds", "derivation", "at"],
      "properties": {
        "id": {"$ref": "#/components/schemas/LedgerRecordId"},
        "sheetId": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/SheetId"}]},
        "op": {"type": "string", "description": "snake_case op, e.g. `entry_create`, `submission_accepted`."},
        "entryIds": {"type": "array", "items": {"$ref": "#/components/schemas/EntryId"}},
        "actor": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/UserId"}]},
        "taskId": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/TaskId"}]},
        "derivation": {"type": "object"},
        "at": {"type": "string", "format": "date-time"},
        "note": {"type": ["string", "null"]}}})json"},
    {"RepairProjectionResponse", R"json({"type": "object",
      "required": ["derivationId", "targetSheetId", "physicalRowsBefore", "distinctRowsBefore", "physicalRowsAfter", "rowsDiscarded", "check", "note"],
      "description": "Outcome of rebuilding one derivation target's projection from its ledger\npayloads — detect (`ProjectionCheckDto`) and repair report the same\nnumbers, so a repair can be read against the finding that prompted it.",
      "properties": {
        "derivationId": {"$ref": "#/components/schemas/DerivationId"},
        "targetSheetId": {"$ref": "#/components/schemas/SheetId"},
        "physicalRowsBefore": {"type": "integer", "minimum": 0},
        "distinctRowsBefore": {"type": "integer", "minimum": 0},
        "physicalRowsAfter": {"type": "integer", "minimum": 0},
        "rowsDiscarded": {"type": "integer", "minimum": 0, "description": "Physical rows the rebuild dropped (0 on an already-healthy target —\nthe repair is safe to run against one)."},
        "check": {"$ref": "#/components/schemas/ProjectionCheckDto", "description": "The reverse check re-run immediately after the rebuild — a repair\nthat reports success without re-verifying is not a repair."},
        "note": {"type": "string"}}})json"},
    {"PerfTier", R"json({"type": "string", "enum": ["fast", "slow", "blocking"],
      "description": "Performance tier — drives the colored badge in mockup 15.\n\nThresholds re-tuned 2026-05-29 after ADR 0017 P3.d: the columnar\nSIMD path + materialize cache made a single write's aggregate\ncompute sub-millisecond even for large targets, so every tier is\nnow **synchronous**. The tier is a UX warning only — there is no\nasync dispatch path (ADR 0020 D6 note: BLOCKING async was deemed\nunnecessary once P3.d landed)."})json"},
    {"FormulaContextResponse",
     R"json({"type": "object", "required": ["sheets", "totalSheets"], "properties": {
        "sheets": {"type": "array", "items": {"$ref": "#/components/schemas/SheetSchemaSummary"}, "description": "Every sheet in the workspace — the autocomplete uses these\nas the `Sheet.col` prefix candidates."},
        "totalSheets": {"type": "integer", "format": "int32", "minimum": 0, "description": "Total count regardless of `prefix` filter — lets the UI show\n\"showing 5 of 23\" when narrowing."}}})json"},
    {"AttachmentDto", R"json({"type": "object", "description": "`Attachment` on the wire.",
      "required": ["id", "workspaceId", "name", "mime", "sizeBytes", "objectKey", "uploadedBy", "uploadedAt"],
      "properties": {
        "id": {"$ref": "#/components/schemas/AttachmentId"},
        "workspaceId": {"$ref": "#/components/schemas/WorkspaceId"},
        "name": {"type": "string"},
        "mime": {"type": "string", "example": "image/png", "description": "MIME type (e.g. `\"image/png\"`). `AttachmentMime` is a thin\n`String` wrapper — schema renders as string here."},
        "sizeBytes": {"type": "integer", "format": "int64", "minimum": 0},
        "objectKey": {"type": "string", "description": "Object-store key. Surfaced for ops/debug — clients typically use\n`GET /v1/workspaces/{wid}/attachments/{aid}/content` instead of\nconstructing object-store URLs themselves."},
        "thumbnailKey": {"type": ["string", "null"]},
        "uploadedBy": {"$ref": "#/components/schemas/UserId"},
        "uploadedAt": {"type": "string", "format": "date-time"}}})json"},
    {"GraphEdge",
     R"json({"type": "object", "description": "A directed edge, always pointing the way data flows: `from` feeds `to`.",
      "required": ["from", "to", "kind"],
      "properties": {
        "from": {"$ref": "#/components/schemas/SheetId"},
        "to": {"$ref": "#/components/schemas/SheetId"},
        "kind": {"$ref": "#/components/schemas/GraphEdgeKind"},
        "transform": {"type": ["object", "null"], "description": "`derived` edges only — the raw, externally-tagged `DerivedTransform`\n(`{ \"dedupe\": { … } }`). Opaque in OpenAPI; the frontend feeds it to\n`summarizeTransform` together with [`DataGraphResponse::header_names`]."},
        "columns": {"type": "array", "items": {"type": "string"}, "description": "`formula` edges only — display names of the columns on `to` whose\nformulas reference `from`."},
        "badge": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/ExtractionBadge", "description": "`extraction` edges only."}]}}})json"},
    {"ConnectionRef",
     R"json({"type": "object", "description": "One end of a cross-sheet edge — what sheet + which columns.",
      "required": ["sheetId", "sheetName", "columns", "kind"],
      "properties": {
        "sheetId": {"$ref": "#/components/schemas/SheetId"},
        "sheetName": {"type": "string", "description": "Display name of the referenced sheet at the time of computation\n(denormalized for sidebar / panel rendering without a second\nfetch)."},
        "columns": {"type": "array", "items": {"type": "string"}, "description": "Display names of the formula columns that make up the edge. Only\n`formula` edges have these — for `derived` / `extraction` edges the\nrelationship is the whole sheet, and [`Self::kind`] carries the\nmeaning."},
        "kind": {"$ref": "#/components/schemas/GraphEdgeKind", "description": "Which of the three edge kinds this is, so the panel can say \"去重自\"\n/ \"AI 提取而来\" / \"公式引用\" instead of one generic phrasing."}}})json"},
    {"ConnectionsSource", R"json({"type": "string", "enum": ["live"],
      "description": "Provenance of the connection data. Single-valued since the `mock` variant\nwas retired — it stays on the wire so a client can positively assert it is\nlooking at real edges instead of inferring that from a missing disclaimer."})json"},
    {"UpdateAutomationRequest", R"json({"type": "object", "properties": {
        "name": {"type": ["string", "null"]},
        "description": {"type": ["string", "null"]},
        "trigger": {"type": ["object", "null"]},
        "condition": {"type": ["object", "null"]},
        "actions": {"type": ["array", "null"], "items": {"type": "object"}}}})json"},
    {"ExecutionLogDto", R"json({"type": "object",
      "required": ["id", "automationId", "workspaceId", "status", "retryCount", "triggerContextJson", "triggeredAt"],
      "properties": {
        "id": {"$ref": "#/components/schemas/AuditLogId"},
        "automationId": {"$ref": "#/components/schemas/AutomationId"},
        "workspaceId": {"$ref": "#/components/schemas/WorkspaceId"},
        "status": {"type": "string", "example": "success"},
        "error": {"type": ["string", "null"]},
        "retryCount": {"type": "integer", "format": "int32", "minimum": 0},
        "triggerContextJson": {"type": "string"},
        "triggeredAt": {"type": "string", "format": "date-time"},
        "completedAt": {"type": ["string", "null"], "format": "date-time"}}})json"},
    {"WorkspaceSettingsDto",
     R"json({"type": "object", "description": "`WorkspaceSettings` mirror — same fields, camelCase rename only.",
      "required": ["locale", "timezone", "featureFlags"],
      "properties": {
        "locale": {"type": "string"},
        "timezone": {"type": "string"},
        "featureFlags": {"type": "object", "additionalProperties": {"type": "boolean"}, "propertyNames": {"type": "string"}},
        "attention": {"$ref": "#/components/schemas/AttentionPolicyDto", "description": "When the pipeline views raise their voice — thresholds only; the rules\n(halted ⇒ red, broken feed ⇒ amber) stay product-owned. Omitted on a\nPATCH body ⇒ the product defaults."},
        "processPolicy": {"type": ["string", "null"], "example": "standard", "description": "过程层规则层策略 (WP6): `relaxed` | `standard` (default). Optional on\nthe wire so an older client PATCHing settings does not silently reset\nit — an omitted field keeps the stored value."}}})json"},
    {"MemberDto", R"json({"type": "object", "description": "`Member` on the wire.",
      "required": ["workspaceId", "userId", "role", "joinedAt"],
      "properties": {
        "workspaceId": {"$ref": "#/components/schemas/WorkspaceId"},
        "userId": {"$ref": "#/components/schemas/UserId"},
        "role": {"type": "string", "example": "editor"},
        "joinedAt": {"type": "string", "format": "date-time"},
        "invitedBy": {"oneOf": [{"type": "null"}, {"$ref": "#/components/schemas/UserId"}]}}})json"},
    {"FetchResultDto",
     R"json({"type": "object", "description": "Response from `POST /v1/workspaces/{wid}/channels/{cid}/fetch`.",
      "required": ["rowsFetched", "rowsInserted", "log"],
      "properties": {
        "rowsFetched": {"type": "integer", "format": "int32", "minimum": 0, "description": "Total rows produced by the fetcher."},
        "rowsInserted": {"type": "integer", "format": "int32", "minimum": 0, "description": "Rows actually persisted into the target sheet (excludes per-row\nerrors during `create_entry`)."},
        "rowErrors": {"type": "array", "items": {"type": "string"}, "description": "Per-row insertion failures (e.g. type mismatch against the\nheader meta). Capped at 50 to keep the response bounded."},
        "log": {"$ref": "#/components/schemas/FetchLogDto"}}})json"},
    {"FetchLogDto", R"json({"type": "object", "description": "`FetchLog` on the wire.",
      "required": ["id", "workspaceId", "channelId", "outcome", "rows", "startedAt"],
      "properties": {
        "id": {"$ref": "#/components/schemas/AuditLogId"},
        "workspaceId": {"$ref": "#/components/schemas/WorkspaceId"},
        "channelId": {"$ref": "#/components/schemas/ChannelId"},
        "outcome": {"type": "string", "example": "success"},
        "rows": {"type": "integer", "format": "int32", "minimum": 0},
        "error": {"type": ["string", "null"]},
        "startedAt": {"type": "string", "format": "date-time"},
        "completedAt": {"type": ["string", "null"], "format": "date-time"}}})json"},
    {"BatchStatus",
     R"json({"type": "string", "enum": ["pulled", "accepted", "rejected", "abandoned"],
      "description": "Batch lifecycle (ADR 0058 §3): pulled → accepted | rejected."})json"},
    {"SystemColumnCode", R"json({"type": "string",
      "enum": ["_source", "_status", "_model", "_batch", "_version", "_claimed_at", "_extracted_at", "_attempt"],
      "description": "Reserved process-layer column codes (ADR 0060 §1). The server owns the `_` namespace; agents may not submit these."})json"},
};

// Covers the whole table in one test case, so a single run can list several mismatching schemas,
// each labelled with its name. The expectation takes the longer path, from text to parsed value to
// compact text, while the registered schema is only printed. Parsing first is what lets rows be
// laid out for reading: indentation and key order vanish before the comparison, while a differing
// word, number or array position survives it.
TEST(SchemaBytes, EachFamilyPrintsAsItsRecordListing) {
  // Rows are visited in table order and bound by reference, so nothing is copied. No state passes
  // from one row to the next, which means rows can be added, removed or moved without affecting
  // the others. The one exception is a row whose JSON does not parse, because that ends the test
  // and leaves the later rows unchecked.
  for (const auto& expected : kExpected) {
    // The result holds either a value or an error, and it must be tested before it is
    // dereferenced. Parsing apart from the comparison keeps two kinds of failure distinct: a
    // dropped brace or a stray comma in the table is reported as a parse error for that row, not
    // as a schema that differs.
    auto parsed = platform::read_json(expected.json);
    // Has to be an ASSERT and not an EXPECT: on failure it returns from the test, so `*parsed`
    // below is never reached without a value. It leaves the whole test, not just this pass of the
    // loop, so one malformed row hides the results of the rows after it until it is corrected.
    // GoogleTest evaluates the streamed text only when the check fails, so `parsed.error()` is
    // called only when there is an error to read.
    ASSERT_TRUE(parsed.has_value()) << expected.name << ": " << parsed.error().message();
    // Both sides are strings, so GoogleTest can show the two texts when they differ, and EXPECT
    // lets the loop go on to the next row. For `UpdateEntryRequest` the table lists `type`,
    // `required`, `properties`, yet both sides should read
    // {"properties":{"expectedRevision":{"format":"int64","minimum":0,"type":"integer"},"values":{"type":"object"}},"required":["expectedRevision","values"],"type":"object"}.
    // Swapping the two names under `required` in the table would fail here, while swapping the two
    // properties would not.
    EXPECT_EQ(platform::write_json_compact(registered(expected.name)),
              platform::write_json_compact(*parsed))
        << expected.name;
  }
}

// Fixes the writer's own output, which the table test cannot do because it sends both sides
// through the same writer. The right-hand sides are therefore literals that never pass through
// `read_json`. The pretty form uses two spaces per level, one space after each colon, one array
// element per line and no newline after the last brace. Sorting applies at every depth:
// `properties`, `required`, `type` at the top, and `format`, `minimum`, `type` inside
// `expectedRevision`. A change to the writer's layout needs this text updated even if no schema
// changed.
TEST(SchemaBytes, PrintedFormSortsKeysAndKeepsArrays) {
  // Spelled out once in full: "$ref" sorts before letters, "required" keeps declaration order,
  // and the bound prints as 0.
  EXPECT_EQ(platform::write_json_pretty(registered("UpdateEntryRequest")),
            "{\n"
            "  \"properties\": {\n"
            "    \"expectedRevision\": {\n"
            "      \"format\": \"int64\",\n"
            "      \"minimum\": 0,\n"
            "      \"type\": \"integer\"\n"
            "    },\n"
            "    \"values\": {\n"
            "      \"type\": \"object\"\n"
            "    }\n"
            "  },\n"
            "  \"required\": [\n"
            "    \"expectedRevision\",\n"
            "    \"values\"\n"
            "  ],\n"
            "  \"type\": \"object\"\n"
            "}");
  // Checks the compact form, with no space after colons or commas. The adjacent raw literals join
  // into one string, so the places where they are split mean nothing. The table lists `actor`,
  // `taskId`, `at`, but here `at` comes before `taskId`, which shows the sorting;
  // `["string","null"]` keeps its order although sorting would put `null` first. The `\n` is two
  // characters, the escape the writer must print for a newline, whereas the long dash and the
  // slashes in `#/components/schemas/` must appear unescaped. There is no `required` key at all,
  // not an empty list, since no property of this schema is mandatory.
  EXPECT_EQ(platform::write_json_compact(registered("StructureProvenanceDto")),
            R"({"description":"Wire shape of [`quorvex_sheet::StructureProvenance`] — the )"
            R"(structural\ncounterpart of a row's ledger attribution.","properties":{"actor":)"
            R"({"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/UserId"}]},"at":{"format":)"
            R"("date-time","type":["string","null"]},"taskId":{"oneOf":[{"type":"null"},)"
            R"({"$ref":"#/components/schemas/TaskId"}]}},"type":"object"})");
}

}  // namespace
}  // namespace quorvex::api::testing
