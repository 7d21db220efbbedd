/*
 * Builds the wire schemas that describe a sheet as clients read it. SheetDto is the outer record
 * and refers by name to the kind, write mode and mutation policy schemas, while a derived kind
 * leads on to DerivedSpecDto, which tells where the rows come from. StructureProvenanceDto stands
 * apart and is not referred to by the others here. Each compose returns a new schema with no
 * shared state, so they can be built in any order.
 */
#include "api/dto/sheet.hpp"

#include "api/dto/core.hpp"

namespace quorvex::api::dto {

Schema SheetDto::compose() {
  // The mode, policy and kind keys may be missing but are not declared nullable, so a writer
  // leaves them out instead of sending null. The description and the deletion time accept either
  // form. The primary key is given by header id here, whereas CreateSheetRequest names it by code.
  return RecordSchema()
      .required("id", Schema::ref("SheetId"))
      .required("workspaceId", Schema::ref("WorkspaceId"))
      .required("name", Schema::string())
      .optional("description", Schema::string().or_null())
      .required("headers", Schema::array(Schema::ref("HeaderDto")))
      .required("primaryKeyHeaderId", Schema::ref("HeaderId"))
      .required("createdAt", Schema::string().format("date-time"))
      .required("updatedAt", Schema::string().format("date-time"))
      .required("createdBy", Schema::ref("UserId"))
      .optional("createdTaskId",
                Schema::null_or(Schema::ref("TaskId").description(
                    "结构账本 §5.1 — the task this table was created under, when its creator\n"
                    "declared one. Absent on tables built before the structural ledger.")))
      .optional("deletedAt", Schema::string().or_null().format("date-time"))
      // A property-name schema must be inline, so the identifier schema is copied in whole.
      .optional("aggregates",
                Schema::map(Schema::ref("CellValue"), id_schema<types::HeaderId>())
                    .description("Scalar aggregate slot values, keyed by `Scalar` header id.\n"
                                 "Omitted (camelCase: `aggregates`) when empty. Schema v2."))
      .optional(
          "kind",
          Schema::ref("SheetKindDto")
              .description("What produces this sheet's rows (ADR 0027). `\"normal\"` (the\n"
                           "default) for user-authored sheets; `{ \"derived\": { … } }` for a\n"
                           "system-materialized group-by sheet whose key column is "
                           "read-only.\n"
                           "Frontend's `isDerivedSheet` keys off this."))
      .optional("writeMode",
                Schema::ref("WriteModeDto")
                    .description("ADR 0030: 写入模式。`\"strong\"`(默认) / `\"ingest\"`(async "
                                 "摄入;0030 Step2\n未实现前行为暂同 strong)。"))
      .optional("mutationPolicy",
                Schema::ref("MutationPolicyDto")
                    .description("ADR 0059 v4 ⑥ — effective mutation policy (`system_managed` "
                                 "for derived)."))
      .optional("internal", Schema::boolean())
      .build();
}

Schema SheetKindDto::compose() {
  std::vector<Schema> members;
  // A one-value enumeration, not a free string, keeps this branch from accepting any other text.
  members.push_back(Schema::string_enum({"normal"}));
  // The single required key is the tag. One branch takes a string and the other an object, so a
  // value can fit only one of them: "normal" matches the first, and an object with a derived key
  // matches the second. A further kind that carries fields would need its own object with its own
  // key.
  members.push_back(RecordSchema().required("derived", Schema::ref("DerivedSpecDto")).build());
  return Schema::one_of(std::move(members))
      .description(
          "Wire shape of [`quorvex_sheet::SheetKind`]. Externally tagged to match\n"
          "the domain type's own serialized form: `\"normal\"` or `{ \"derived\": { … } }`\n"
          "for a system-materialized group-by sheet (ADR 0027).");
}

Schema DerivedSpecDto::compose() {
  // The two id lists go together: grouping by 2 source headers gives 2 entries in
  // sourceGroupHeaderIds and 2 in keyHeaderIds, and keyHeaderId repeats the first of the latter.
  // Code that fills this record must keep all three in step, since the schema cannot express the
  // link. Clients that need the exact configuration should read transform, because the flat fields
  // do not hold all of it.
  return RecordSchema()
      .required("sourceSheetId", Schema::ref("SheetId"))
      .required("sourceGroupHeaderIds", Schema::array(Schema::ref("HeaderId")))
      .required("keyHeaderId", Schema::ref("HeaderId").description("First (primary) key column."))
      .required("keyHeaderIds",
                Schema::array(Schema::ref("HeaderId"))
                    .description("All key columns, one per `source_group_header_ids` entry "
                                 "(read-only)."))
      .required(
          "transform",
          Schema::object().description(
              "ADR 0033 B2 — the full, transform-aware config (Group / Dedupe / Select /\n"
              "Join / Union / TopN / Window / Pivot / Unpivot) so the UI can read back\n"
              "exactly which transform produced this sheet and re-open its editor. The\n"
              "flat fields above are a lossy single-source view kept for\n"
              "backward-compatibility. Serialized as the domain `DerivedTransform`\n"
              "(snake_case, externally tagged: `{ \"select\": { … } }`); opaque in the API\n"
              "document until the config types embedded in it get schemas of their own (ADR\n"
              "0033 B3). Held out of line to keep the derived variant of `SheetKindDto` small."))
      .build(
          "Wire shape of [`quorvex_sheet::DerivedSpec`] (ADR 0027) — provenance\n"
          "for a derived group-by sheet: what it groups, from where, and which\n"
          "local column holds the per-row group key.");
}

Schema WriteModeDto::compose() {
  // SheetDto and CreateSheetRequest both refer to this schema, so a value added here becomes legal
  // in reads and in create bodies at once.
  return Schema::string_enum({"strong", "ingest"})
      .description(
          "Wire shape of [`quorvex_sheet::WriteMode`] (ADR 0030). `\"strong\"` (默认,\n"
          "强一致) / `\"ingest\"` (async 摄入,弱 read-your-writes)。Ingest 的 async 写\n"
          "路径(0030 Step2)已落地:写入队即返回,worker 批量异步落盘,弱 RYW + 背压 +\n"
          "崩溃恢复 + 死信 + 幂等重发(`idempotencyKey`)。");
}

Schema MutationPolicyDto::compose() {
  // The values are written in snake_case, although the record keys around them are camelCase.
  // Create bodies share this list, so it also contains system_managed, the value reported for
  // derived sheets.
  return Schema::string_enum({"mutable", "append_only", "system_managed"})
      .description("ADR 0059 v4 ⑥ — mutation policy over the wire.");
}

Schema StructureProvenanceDto::compose() {
  // Nothing is required, so an empty object is valid and stands for a structure with no recorded
  // origin. Readers must handle each part being missing by itself.
  return RecordSchema()
      .optional("actor", Schema::null_or(Schema::ref("UserId")))
      .optional("taskId", Schema::null_or(Schema::ref("TaskId")))
      .optional("at", Schema::string().or_null().format("date-time"))
      .build(
          "Wire shape of [`quorvex_sheet::StructureProvenance`] — the structural\n"
          "counterpart of a row's ledger attribution.");
}

}  // namespace quorvex::api::dto
