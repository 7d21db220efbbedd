/*
 * Builds the wire schemas for derived sheets: the source rows a transform left out, the edit of a
 * transform's parameters, and the counts a reconcile reports. Each `compose` chains field
 * declarations on a `RecordSchema` and closes with `build`, which can take the record's own
 * description. Nested records are named as strings through `Schema::ref`, so no `compose` here
 * calls another and their order doesn't matter, but renaming a component means changing each
 * string that names it.
 */
#include "api/dto/sheet.hpp"

namespace quorvex::api::dto {

// An omitted limit and an explicit null both fit. Zero passes and a negative number doesn't. No
// maximum is declared, since an oversized value is meant to be clamped by the server, not refused
// as malformed.
Schema DroppedQuery::compose() {
  return RecordSchema()
      .optional("limit", Schema::integer().or_null().minimum(0).description(
                             "Max dropped rows to return (server-clamped)."))
      .build();
}

// The three totals are independent fields, so the schema can't make them agree; whoever fills them
// has to. With 8 rows read and 5 kept, `droppedTotal` is 3, and a `limit` of 2 cuts `rows` to two
// items while the total stays 3. Comparing the two is how a client notices truncation.
Schema DroppedRowsResponse::compose() {
  return RecordSchema()
      .optional("transform",
                Schema::string().or_null().description(
                    "Which transform did the dropping — `dedupe` or `select`. Other engines\n"
                    "keep every source row (or have no single source), and answer with an\n"
                    "empty list and a `null` reason rather than a fabricated one."))
      .optional("sourceSheetId", Schema::null_or(Schema::ref("SheetId")))
      .required("sourceTotal", Schema::integer().minimum(0).description("Source rows read."))
      .required("keptTotal", Schema::integer().minimum(0).description("Rows the transform kept."))
      .required("droppedTotal",
                Schema::integer().minimum(0).description(
                    "Rows it dropped — the exact figure, even when `rows` is truncated."))
      .required("rows", Schema::array(Schema::ref("DroppedRowDto")))
      .build(
          "`GET /sheets/{sid}/derived/dropped` — the rows this derived sheet did NOT\n"
          "keep, and (for Dedupe) which row beat each of them.\n"
          "\n"
          "The engine banner has always shown `进 8 → 留 5 · 滤 3`; the 3 were a number\n"
          "with no door. Recomputed from the transform on every read, never stored: a\n"
          "materialized drop-list would be a second copy of the truth, free to drift\n"
          "from the rule that produced it.");
}

// Only the row's id and cells are required, because a Select drop has no winner and no key to
// report. A reader must accept the three remaining fields as null or missing.
Schema DroppedRowDto::compose() {
  return RecordSchema()
      .required("entryId", Schema::ref("EntryId"))
      .required("values",
                Schema::object().description(
                    "The dropped row's cells, keyed by column **code** (the transform's key\n"
                    "columns included) — readable without a second schema fetch."))
      .optional("winnerEntryId",
                Schema::null_or(Schema::ref("EntryId").description(
                    "Dedupe: the first-seen row that won this key. `None` for Select, where\n"
                    "nothing displaced the row — it simply failed the filter.")))
      .optional("winnerValues", Schema::object().or_null())
      .optional("key", Schema::string().or_null().description(
                           "The duplicate key that collided, rendered from the key columns\n"
                           "(`帖子编号=1001 · 股票=AAPL`). `None` for Select."))
      .build("One dropped source row, with the row that displaced it.");
}

// Each count is required, so a reconcile that changed nothing still sends three zeros.
Schema RematerializeResponse::compose() {
  return RecordSchema()
      .required("created", Schema::integer().minimum(0))
      .required("restored", Schema::integer().minimum(0))
      .required("deleted", Schema::integer().minimum(0))
      .build(
          "Response for `POST /sheets/{sid}/rematerialize` (ADR 0027) — how many\n"
          "derived rows changed during reconcile.");
}

// Every field is optional and nullable because each kind of transform uses different ones. Whether
// the fields sent suit the sheet's transform depends on stored data, so it can't be checked from
// this schema.
Schema UpdateTransformRequest::compose() {
  return RecordSchema()
      .optional("filter", Schema::object().or_null().description("筛选成表:新的条件。"))
      .optional("onHeaderIds",
                Schema::array(Schema::ref("HeaderId")).or_null().description("去重成表:新的键。"))
      .optional(
          "partitionBy",
          Schema::array(Schema::ref("HeaderId"))
              .or_null()
              .description("排行榜 / 保留最新:分区列(可空 ⇒ 全表一组)。与 `orderBy` 同时给。"))
      .optional("orderBy", Schema::object().or_null())
      .optional("n", Schema::integer().or_null().format("int32").minimum(0))
      .build(
          "`PATCH /sheets/{sid}/transform` — 改一步变换的**参数**(生产画布 WP14).\n"
          "\n"
          "Exactly one field. The variant must match the transform already on the\n"
          "sheet: this endpoint re-parameterises a step, it does not turn one kind of\n"
          "step into another (that changes the columns, i.e. it is a different table —\n"
          "the create endpoints are for that, and they say so).");
}

// The counts come from the shared reconcile record, so a field added there shows up here too.
Schema UpdateTransformResponse::compose() {
  return RecordSchema()
      .required("sheet", Schema::ref("SheetDto"))
      .required("rematerialized", Schema::ref("RematerializeResponse"))
      .build(
          "What the edit actually moved — the reader was promised an impact preview\n"
          "before saving, so the answer after saving has to be a real number.");
}

}  // namespace quorvex::api::dto
