/*
 * Assembles the OpenAPI document as one JSON value. Static tables pair component names with
 * functions that compose their schemas; the registration functions walk those tables in a fixed
 * order and write each result into a shared `schemas` object, keyed by name. A few envelope and
 * error components are written out by hand, since no record composes them. `build` runs these
 * steps, moves the finished schemas under `components`, and takes the paths from build_paths.
 * References between components are plain names, so the order of registration does not affect
 * whether they resolve, but a repeated name silently replaces the earlier schema.
 */
#include "api/routes/openapi_spec.hpp"

#include <fmt/format.h>

#include <cassert>
#include <utility>

#include "api/dto/attachment.hpp"
#include "api/dto/automation.hpp"
#include "api/dto/channel.hpp"
#include "api/dto/connections.hpp"
#include "api/dto/core.hpp"
#include "api/dto/data_graph.hpp"
#include "api/dto/formula.hpp"
#include "api/dto/ledger.hpp"
#include "api/dto/sheet.hpp"
#include "api/dto/view.hpp"
#include "api/dto/workspace.hpp"
#include "platform/utf8.hpp"

namespace quorvex::api::openapi_spec {

namespace {

using namespace dto;

// One table row. The schema is composed when the row is registered, not when the table is built,
// so listing the names costs no composing.
struct Registration {
  // A view, not a copy: it must refer to text that lives as long as the static tables, such as a
  // string literal.
  std::string_view name;
  // A bare function pointer, so static member functions, free functions and lambdas without
  // captures fit, but nothing that carries state.
  Schema (*compose)();
};

template <class Id>
Registration id_row() {
  // The lambda captures nothing, which lets it convert to the function pointer in Registration.
  // The id type supplies its own component name through kName.
  return {Id::kName, [] { return id_schema<Id>(); }};
}

// Rows 1 to 23: the core types.
const std::vector<Registration>& core_rows() {
  // A function-local static: built once on first use, with thread-safe initialisation, and alive
  // until the program ends, so returned references and the names in the rows stay valid.
  static const std::vector<Registration> kRows = {
      id_row<types::WorkspaceId>(),
      id_row<types::UserId>(),
      id_row<types::SheetId>(),
      id_row<types::HeaderId>(),
      id_row<types::EntryId>(),
      id_row<types::ViewId>(),
      id_row<types::FormId>(),
      id_row<types::AttachmentId>(),
      id_row<types::ChannelId>(),
      id_row<types::AutomationId>(),
      id_row<types::AuditLogId>(),
      id_row<types::SessionId>(),
      id_row<types::ApiKeyId>(),
      id_row<types::TaskId>(),
      id_row<types::DerivationId>(),
      id_row<types::LedgerRecordId>(),
      {"CellValue", cell_value_schema},
      {"CellKind", cell_kind_schema},
      {"FormulaError", formula_error_schema},
      {"RefKind", ref_kind_schema},
      {"Reference", reference_schema},
      {"OnDelete", on_delete_schema},
      {"RelationKind", relation_kind_schema},
  };
  return kRows;
}

// Takes the component name from the type's spelling: QX_ROW(PullRow) becomes {"PullRow",
// PullRow::compose}. Renaming a struct therefore renames its public component, and each
// Schema::ref that spells the old name has to change with it. The argument must be written without
// a namespace, or the qualifier would end up in the name.
#define QX_ROW(Record) \
  Registration { #Record, Record::compose }

// Rows 24 to 65.
const std::vector<Registration>& ledger_rows() {
  static const std::vector<Registration> kRows = {
      QX_ROW(StartTaskRequest),
      QX_ROW(TaskResponse),
      QX_ROW(CreateDerivationRequest),
      QX_ROW(DerivationResponse),
      QX_ROW(DerivationListResponse),
      QX_ROW(SignoffRequest),
      QX_ROW(GoldenReviewRow),
      QX_ROW(PendingEvidenceDto),
      QX_ROW(PendingChangeDto),
      QX_ROW(DerivationReviewResponse),
      QX_ROW(ReasonRequest),
      QX_ROW(VerdictRequest),
      QX_ROW(VerdictResponse),
      QX_ROW(ReviseRequest),
      QX_ROW(OverrideRequest),
      QX_ROW(OverrideResponse),
      QX_ROW(UpdateGoldensRequest),
      QX_ROW(UpdateGoldensResponse),
      QX_ROW(RuleEventDto),
      QX_ROW(RuleEventsResponse),
      QX_ROW(PullRequest),
      QX_ROW(PullRow),
      QX_ROW(PullResponse),
      QX_ROW(SubmitRow),
      QX_ROW(SubmitRequest),
      QX_ROW(SubmitResponse),
      QX_ROW(BatchPageQuery),
      QX_ROW(RowLens),
      QX_ROW(RowLensQuery),
      QX_ROW(RowLensResponse),
      QX_ROW(RowStatusResponse),
      QX_ROW(BatchSummary),
      QX_ROW(EdgeStatusResponse),
      QX_ROW(GoldenDiffDto),
      QX_ROW(BatchAttemptDto),
      QX_ROW(BatchDetailResponse),
      QX_ROW(LedgerRecordDto),
      QX_ROW(LedgerLogResponse),
      QX_ROW(ContextResponse),
      QX_ROW(DoctorResponse),
      QX_ROW(ProjectionCheckDto),
      QX_ROW(RepairProjectionResponse),
  };
  return kRows;
}

// Rows 66 to 77.
const std::vector<Registration>& graph_rows() {
  static const std::vector<Registration> kRows = {
      QX_ROW(GraphNodeKind), QX_ROW(GraphNodeRole),         QX_ROW(NodeLineage),
      QX_ROW(GraphNode),     QX_ROW(GraphEdgeKind),         QX_ROW(ExtractionBadge),
      QX_ROW(GraphEdge),     QX_ROW(DataGraphResponse),     QX_ROW(ConnectionsSource),
      QX_ROW(ConnectionRef), QX_ROW(SheetConnectionsEntry), QX_ROW(SheetConnectionsResponse),
  };
  return kRows;
}

// Rows 78 to 81: enumerations the registry builds itself.
struct EnumRow {
  // The views in a row point at string literals, which is what lets the static table hold them
  // without copies.
  std::string_view name;
  std::vector<std::string_view> values;
  std::string_view description;
};

const std::vector<EnumRow>& enum_rows() {
  // The value lists are written by hand, so a value added to the matching domain enumeration has
  // to be added here too.
  static const std::vector<EnumRow> kRows = {
      {"SystemColumnCode",
       {"_source", "_status", "_model", "_batch", "_version", "_claimed_at", "_extracted_at",
        "_attempt"},
       "Reserved process-layer column codes (ADR 0060 §1). The server owns the `_` namespace; "
       "agents may not submit these."},
      {"RowVerdict",
       {"accepted", "rejected", "human_override", "bare_override"},
       "A process-table row's `_status`. `accepted` / `rejected` are the pipeline's verdict (ADR "
       "0060 已裁决 ②); `human_override` / `bare_override` are a person's (过程层人侧裁决 WP3)."},
      {"BatchStatus",
       {"pulled", "accepted", "rejected", "abandoned"},
       "Batch lifecycle (ADR 0058 §3): pulled → accepted | rejected."},
      {"InvitationStatusKind",
       {"pending", "accepted", "revoked"},
       "The `kind` tag of an invitation's status."},
  };
  return kRows;
}

// Rows 82 to 128.
const std::vector<Registration>& remaining_rows() {
  static const std::vector<Registration> kRows = {
      QX_ROW(FilterOpDto),
      QX_ROW(PinnedChipDto),
      QX_ROW(WorkspaceDto),
      QX_ROW(WorkspaceSettingsDto),
      QX_ROW(AttentionPolicyDto),
      QX_ROW(WorkspaceStatusDto),
      QX_ROW(CreateWorkspaceRequest),
      QX_ROW(UpdateWorkspaceRequest),
      QX_ROW(MemberDto),
      QX_ROW(UpdateMemberRequest),
      QX_ROW(SheetDto),
      QX_ROW(HeaderDto),
      QX_ROW(EntryDto),
      QX_ROW(NewHeaderRequest),
      QX_ROW(UpdateHeaderRequest),
      QX_ROW(ReorderHeadersRequest),
      QX_ROW(CreateSheetRequest),
      QX_ROW(UpdateSheetRequest),
      QX_ROW(UpdateTransformRequest),
      QX_ROW(RematerializeResponse),
      QX_ROW(UpdateTransformResponse),
      QX_ROW(CreateEntryRequest),
      QX_ROW(UpdateEntryRequest),
      QX_ROW(SheetKindDto),
      QX_ROW(DerivedSpecDto),
      QX_ROW(WriteModeDto),
      QX_ROW(MutationPolicyDto),
      QX_ROW(StructureProvenanceDto),
      QX_ROW(DroppedQuery),
      QX_ROW(DroppedRowDto),
      QX_ROW(DroppedRowsResponse),
      QX_ROW(ChannelDto),
      QX_ROW(CreateChannelRequest),
      QX_ROW(UpdateChannelRequest),
      QX_ROW(FetchResultDto),
      QX_ROW(FetchLogDto),
      QX_ROW(AutomationDto),
      QX_ROW(CreateAutomationRequest),
      QX_ROW(UpdateAutomationRequest),
      QX_ROW(ExecutionLogDto),
      QX_ROW(AttachmentDto),
      QX_ROW(ExplainFormulaRequest),
      QX_ROW(ExplainFormulaResponse),
      QX_ROW(PerfTier),
      QX_ROW(FormulaContextResponse),
      QX_ROW(SheetSchemaSummary),
      QX_ROW(ColumnSchemaSummary),
  };
  return kRows;
}

#undef QX_ROW

// Composes each row anew on each call, in table order, and passes it through the UTF-8 check in
// register_component.
void register_rows(Json& schemas, const std::vector<Registration>& rows) {
  for (const auto& row : rows) register_component(schemas, row.name, row.compose());
}

// Whether any text of `value`, key or string at any depth, is not valid UTF-8.
bool has_invalid_text(const Json& value) {
  // get_ref reads the stored string in place, which avoids copying each text of the schema.
  if (value.is_string()) return !platform::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Keys are checked as well as values, because property names are also written out as text. The
    // scan stops at the first bad one.
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!platform::is_valid_utf8(it.key()) || has_invalid_text(it.value())) return true;
  }
  if (value.is_array()) {
    for (const auto& child : value)
      if (has_invalid_text(child)) return true;
  }
  // Numbers, booleans and null carry no text, so they count as valid, as do empty objects and
  // arrays.
  return false;
}

// Builds an object schema by hand. An empty `required` list or description leaves its key out
// instead of writing an empty one, so RowWriter, which passes `{}`, has no `required` key. The
// names in `required` are not compared with `properties`, so a misspelt one goes unnoticed.
Json object_schema(Json properties, std::vector<std::string_view> required,
                   std::string_view description = {}) {
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) {
    Json names = Json::array();
    for (auto name : required) names.push_back(std::string(name));
    schema["required"] = std::move(names);
  }
  if (!description.empty()) schema["description"] = std::string(description);
  return schema;
}

Json typed(std::string_view type) { return Json{{"type", std::string(type)}}; }
Json typed(std::string_view type, std::string_view format) {
  return Json{{"type", std::string(type)}, {"format", std::string(format)}};
}
// Goes through Schema::ref so that hand-written references have the same form as those made by the
// record composers.
Json ref_to(std::string_view name) { return Schema::ref(name).json(); }
Json array_of(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }

// The components built here rather than by a record's composer.
void hand_built_components(Json& schemas) {
  // The items use the empty schema `{}`, which accepts any value, so one Page component serves
  // every kind of list. `nextCursor` is not required.
  schemas["Page"] = object_schema({{"items", array_of(Json::object())},
                                   {"nextCursor", Json{{"type", "string"}, {"nullable", true}}},
                                   {"hasMore", typed("boolean")}},
                                  {"items", "hasMore"});
  schemas["OkEnvelope"] = object_schema({{"ok", typed("boolean")}}, {"ok"});
  // The outer object holds only `error`. Inside it `code` and `message` are required, while
  // `details` is optional and refers to ErrorDetails, which error_details_schema adds in a
  // separate step.
  schemas["ErrorEnvelope"] =
      object_schema({{"error", object_schema({{"code", typed("string")},
                                              {"message", typed("string")},
                                              {"details", ref_to("ErrorDetails")}},
                                             {"code", "message"})}},
                    {"error"});
  // ErrorDetails refers to this component, and to the three that follow, by name. Renaming one of
  // them means changing the reference there as well.
  schemas["RejectionReason"] = string_enum_schema(
      {"downstream_dependents", "active_batch", "revision_conflict", "permission", "scope", "quota",
       "pending_signoff", "conflict"},
      "Machine-readable rejection reason. Present in `details` on every 409 / 403 — the "
      "frontend switches on this instead of parsing `message`.");
  schemas["DependentSheet"] = object_schema(
      {{"id", typed("string")}, {"name", typed("string")}, {"role", typed("string")}}, {"id"},
      "A user-built table that blocks a delete. `name` may be absent when the server could not "
      "resolve it; server-owned chain links never appear here.");
  schemas["ActiveBatchRef"] = object_schema(
      {{"batchId", typed("string")},
       {"rows", typed("integer", "int32")},
       {"model", typed("string")},
       {"pulledAt", typed("string", "date-time")}},
      {"batchId", "rows"}, "A batch an agent pulled and has not handed back (lease still live).");
  // The empty list makes all four fields optional, so `{}` is a valid RowWriter.
  schemas["RowWriter"] = object_schema(
      {{"model", typed("string")},
       {"batch", typed("string")},
       {"actor", typed("string")},
       {"at", typed("string", "date-time")}},
      {},
      "Who last wrote the row a revision conflict landed on, read from the server's current row "
      "(`_model` / `_batch` / updatedBy). Every field may be absent; the whole object is omitted "
      "when nothing is known.");
}

}  // namespace

// Builds a string schema limited to `values`, keeping their order. Unlike object_schema it writes
// the description even when that is empty, and it does not check the texts for valid UTF-8.
Json string_enum_schema(const std::vector<std::string_view>& values, std::string_view description) {
  Json names = Json::array();
  for (auto value : values) names.push_back(std::string(value));
  return Json{
      {"type", "string"}, {"enum", std::move(names)}, {"description", std::string(description)}};
}

// Stores one composed schema under `name`, replacing any earlier one. A schema containing invalid
// UTF-8 is swapped for a placeholder, because JSON output normally refuses such text and a single
// bad string would then stop the whole document from being written.
void register_component(Json& schemas, std::string_view name, Schema schema) {
  Json value = std::move(schema).json();
  if (has_invalid_text(value)) {
    // The placeholder keeps the component's name, so references to it still resolve; its
    // description is plain ASCII and shows readers what happened.
    value = Json{{"type", "object"},
                 {"description", "schema serialization failed: a text is not valid UTF-8"}};
  }
  schemas[std::string(name)] = std::move(value);
}

void openapi_components_ledger(Json& schemas) { register_rows(schemas, ledger_rows()); }

void openapi_components_graph(Json& schemas) { register_rows(schemas, graph_rows()); }

// Registers all table-driven components. The order of the five groups matches
// registered_component_names and the row numbers in the table comments; a new table has to be
// added in both functions.
void openapi_components(Json& schemas) {
  register_rows(schemas, core_rows());
  openapi_components_ledger(schemas);
  openapi_components_graph(schemas);
  // These rows have no composer, so they skip register_component and are stored directly, without
  // the UTF-8 check.
  for (const auto& row : enum_rows())
    schemas[std::string(row.name)] = string_enum_schema(row.values, row.description);
  register_rows(schemas, remaining_rows());
}

// Lists the component names in registration order without composing any schema: 23 + 42 + 12 + 4 +
// 47 = 128. The hand-built components, such as Page and ErrorDetails, are not included. The
// returned views point into static tables and outlive the vector.
std::vector<std::string_view> registered_component_names() {
  std::vector<std::string_view> names;
  // Iterates over pointers because a braced list of the vectors themselves would copy each table.
  for (const auto* rows : {&core_rows(), &ledger_rows(), &graph_rows()})
    for (const auto& row : *rows) names.push_back(row.name);
  for (const auto& row : enum_rows()) names.push_back(row.name);
  for (const auto& row : remaining_rows()) names.push_back(row.name);
  return names;
}

// Describes the details of all error kinds as one flat object. Which fields appear depends on
// `reason`, something the schema conveys in its description only, since no field is marked as
// required. The references need the components from hand_built_components, though the two
// functions can run in either order.
void error_details_schema(Json& schemas) {
  Json properties{
      {"reason", ref_to("RejectionReason")},
      {"sheetId", typed("string")},
      {"dependents", array_of(ref_to("DependentSheet"))},
      {"pendingRows", typed("integer", "int32")},
      {"batches", array_of(ref_to("ActiveBatchRef"))},
      {"resourceType", typed("string")},
      {"id", typed("string")},
      {"expected", typed("integer", "int64")},
      {"actual", typed("integer", "int64")},
      {"changedBy", ref_to("RowWriter")},
      {"requiredRoles", array_of(typed("string"))},
      {"actualRole", typed("string")},
      {"requiredScope", typed("string")},
      {"grantedScopes", array_of(typed("string"))},
      {"resource", typed("string")},
      {"limit", typed("integer", "int64")},
      {"derivationId", typed("string")},
      {"field", typed("string")},
      {"constraint", typed("string")},
  };
  Json schema = object_schema(
      std::move(properties), {},
      "Structured error detail. `reason` is set on every 409 / 403; the remaining fields depend "
      "on it. Validation errors carry `field` / `constraint` instead and have no `reason`.");
  // States openly that fields outside this list are allowed, so details with an extra key still
  // validate.
  schema["additionalProperties"] = true;
  schemas["ErrorDetails"] = std::move(schema);
}

// Builds a fresh document on each call; only the row tables are shared between calls. The server
// URL is copied in as given, without any check.
Json build(std::string_view local_server_url) {
  Json schemas = Json::object();
  hand_built_components(schemas);
  error_details_schema(schemas);
  openapi_components(schemas);

  Json root = Json::object();
  // This is the version of the OpenAPI format, which decides how tools read the document. The
  // API's own version is the one under `info`.
  root["openapi"] = "3.1.0";
  root["info"] = Json{{"title", "quorvex v4 API"},
                      {"version", "0.1.0"},
                      {"description", "REST + WS API for quorvex v4. See docs/API-DESIGN.md."}};
  root["servers"] =
      Json::array({Json{{"url", std::string(local_server_url)}, {"description", "default local"}}});
  // Moves the schemas into the document, so all components have to be registered before this line;
  // anything added to `schemas` afterwards would be lost.
  root["components"] = Json{{"schemas", std::move(schemas)}};
  root["paths"] = build_paths();
  return root;
}

}  // namespace quorvex::api::openapi_spec
