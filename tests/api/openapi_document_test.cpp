// The whole document: top level, component set and order, path table, references and the path
// parameters of templated paths.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "api/catalog.hpp"

namespace quorvex::api::openapi_spec {
namespace {

// Handed to `build` and expected back in the `servers` entry that TopLevel compares as text, so
// the two literals have to change together.
constexpr std::string_view kServerUrl = "http://127.0.0.1:8080";

// Built on the first call and then shared by the tests below, which see it only through a const
// reference and so cannot affect one another. Tests that need to change JSON make their own
// object.
const Json& document() {
  static const Json kDocument = build(kServerUrl);
  return kDocument;
}

// Pins the outer frame of the document, leaving the contents of `paths` and `components` to the
// tests that follow.
TEST(OpenapiDocument, TopLevel) {
  std::vector<std::string> keys;
  // Keys are collected in iteration order and compared as a vector, so a missing key, an extra key
  // and a changed order all fail.
  for (const auto& [key, _] : document().items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"components", "info", "openapi", "paths", "servers"}));
  EXPECT_EQ(document()["openapi"], "3.1.0");
  // Comparing the compact text covers the whole object at once: an added member fails just as a
  // changed value does. The adjacent raw strings are joined by the compiler into one.
  EXPECT_EQ(platform::write_json_compact(document()["info"]),
            R"({"description":"REST + WS API for quorvex v4. See docs/API-DESIGN.md.",)"
            R"("title":"quorvex v4 API","version":"0.1.0"})");
  EXPECT_EQ(platform::write_json_compact(document()["servers"]),
            R"([{"description":"default local","url":"http://127.0.0.1:8080"}])");
  // `schemas`, which the later tests read, is the single section under `components`.
  EXPECT_EQ(document()["components"].size(), 1u);
}

// Checks two things separately: the order in which the registry reports its names, and the full
// set of names that end up in the document.
TEST(OpenapiDocument, ComponentsAreTheHandBuiltOnesAndTheRegistryInItsOrder) {
  // The sequence matters here, since it is compared element by element with what
  // `registered_component_names()` returns. Registering a new component means adding its name at
  // the matching position and raising both counts below, 128 and 136.
  const std::vector<std::string_view> registry = {"WorkspaceId",
                                                  "UserId",
                                                  "SheetId",
                                                  "HeaderId",
                                                  "EntryId",
                                                  "ViewId",
                                                  "FormId",
                                                  "AttachmentId",
                                                  "ChannelId",
                                                  "AutomationId",
                                                  "AuditLogId",
                                                  "SessionId",
                                                  "ApiKeyId",
                                                  "TaskId",
                                                  "DerivationId",
                                                  "LedgerRecordId",
                                                  "CellValue",
                                                  "CellKind",
                                                  "FormulaError",
                                                  "RefKind",
                                                  "Reference",
                                                  "OnDelete",
                                                  "RelationKind",
                                                  "StartTaskRequest",
                                                  "TaskResponse",
                                                  "CreateDerivationRequest",
                                                  "DerivationResponse",
                                                  "DerivationListResponse",
                                                  "SignoffRequest",
                                                  "GoldenReviewRow",
                                                  "PendingEvidenceDto",
                                                  "PendingChangeDto",
                                                  "DerivationReviewResponse",
                                                  "ReasonRequest",
                                                  "VerdictRequest",
                                                  "VerdictResponse",
                                                  "ReviseRequest",
                                                  "OverrideRequest",
                                                  "OverrideResponse",
                                                  "UpdateGoldensRequest",
                                                  "UpdateGoldensResponse",
                                                  "RuleEventDto",
                                                  "RuleEventsResponse",
                                                  "PullRequest",
                                                  "PullRow",
                                                  "PullResponse",
                                                  "SubmitRow",
                                                  "SubmitRequest",
                                                  "SubmitResponse",
                                                  "BatchPageQuery",
                                                  "RowLens",
                                                  "RowLensQuery",
                                                  "RowLensResponse",
                                                  "RowStatusResponse",
                                                  "BatchSummary",
                                                  "EdgeStatusResponse",
                                                  "GoldenDiffDto",
                                                  "BatchAttemptDto",
                                                  "BatchDetailResponse",
                                                  "LedgerRecordDto",
                                                  "LedgerLogResponse",
                                                  "ContextResponse",
                                                  "DoctorResponse",
                                                  "ProjectionCheckDto",
                                                  "RepairProjectionResponse",
                                                  "GraphNodeKind",
                                                  "GraphNodeRole",
                                                  "NodeLineage",
                                                  "GraphNode",
                                                  "GraphEdgeKind",
                                                  "ExtractionBadge",
                                                  "GraphEdge",
                                                  "DataGraphResponse",
                                                  "ConnectionsSource",
                                                  "ConnectionRef",
                                                  "SheetConnectionsEntry",
                                                  "SheetConnectionsResponse",
                                                  "SystemColumnCode",
                                                  "RowVerdict",
                                                  "BatchStatus",
                                                  "InvitationStatusKind",
                                                  "FilterOpDto",
                                                  "PinnedChipDto",
                                                  "WorkspaceDto",
                                                  "WorkspaceSettingsDto",
                                                  "AttentionPolicyDto",
                                                  "WorkspaceStatusDto",
                                                  "CreateWorkspaceRequest",
                                                  "UpdateWorkspaceRequest",
                                                  "MemberDto",
                                                  "UpdateMemberRequest",
                                                  "SheetDto",
                                                  "HeaderDto",
                                                  "EntryDto",
                                                  "NewHeaderRequest",
                                                  "UpdateHeaderRequest",
                                                  "ReorderHeadersRequest",
                                                  "CreateSheetRequest",
                                                  "UpdateSheetRequest",
                                                  "UpdateTransformRequest",
                                                  "RematerializeResponse",
                                                  "UpdateTransformResponse",
                                                  "CreateEntryRequest",
                                                  "UpdateEntryRequest",
                                                  "SheetKindDto",
                                                  "DerivedSpecDto",
                                                  "WriteModeDto",
                                                  "MutationPolicyDto",
                                                  "StructureProvenanceDto",
                                                  "DroppedQuery",
                                                  "DroppedRowDto",
                                                  "DroppedRowsResponse",
                                                  "ChannelDto",
                                                  "CreateChannelRequest",
                                                  "UpdateChannelRequest",
                                                  "FetchResultDto",
                                                  "FetchLogDto",
                                                  "AutomationDto",
                                                  "CreateAutomationRequest",
                                                  "UpdateAutomationRequest",
                                                  "ExecutionLogDto",
                                                  "AttachmentDto",
                                                  "ExplainFormulaRequest",
                                                  "ExplainFormulaResponse",
                                                  "PerfTier",
                                                  "FormulaContextResponse",
                                                  "SheetSchemaSummary",
                                                  "ColumnSchemaSummary"};
  // Guards the hand-kept list itself, and stops the test before a miscounted list is compared with
  // anything.
  ASSERT_EQ(registry.size(), 128u);
  EXPECT_EQ(registered_component_names(), registry);

  // From here on order is dropped: both sides become sets, so a difference means a name is missing
  // or unexpected, not misplaced.
  std::set<std::string> expected(registry.begin(), registry.end());
  // These eight are in the document but not in the registry list, so they are added by hand to the
  // expected names.
  for (auto name : {"Page", "OkEnvelope", "ErrorEnvelope", "RejectionReason", "DependentSheet",
                    "ActiveBatchRef", "RowWriter", "ErrorDetails"})
    expected.insert(name);
  std::set<std::string> actual;
  for (const auto& [name, _] : document()["components"]["schemas"].items()) actual.insert(name);
  EXPECT_EQ(actual, expected);
  // 128 registered names plus 8 others make 136. A set swallows duplicates, so reaching the full
  // sum shows that no name is listed twice and that none of the eight collides with a registered
  // one.
  EXPECT_EQ(actual.size(), 136u);
}

// Smaller schemas are compared as full text; for the larger ones only chosen traits are pinned, so
// their other details can change without touching this test.
TEST(OpenapiDocument, HandBuiltComponents) {
  const Json& schemas = document()["components"]["schemas"];
  // The inner `items` schema is empty and thus accepts elements of whatever type. `nextCursor` is
  // both nullable and absent from `required`.
  EXPECT_EQ(platform::write_json_compact(schemas["Page"]),
            R"({"properties":{"hasMore":{"type":"boolean"},"items":{"items":{},"type":"array"},)"
            R"("nextCursor":{"nullable":true,"type":"string"}},"required":["items","hasMore"],)"
            R"("type":"object"})");
  // `details` is a reference and is not listed in the inner `required`, so an error with just a
  // code and a message fits the schema.
  EXPECT_EQ(platform::write_json_compact(schemas["ErrorEnvelope"]),
            R"({"properties":{"error":{"properties":{"code":{"type":"string"},"details":)"
            R"({"$ref":"#/components/schemas/ErrorDetails"},"message":{"type":"string"}},)"
            R"("required":["code","message"],"type":"object"}},"required":["error"],)"
            R"("type":"object"})");
  EXPECT_EQ(platform::write_json_compact(schemas["ActiveBatchRef"]),
            R"({"description":"A batch an agent pulled and has not handed back (lease still )"
            R"(live).","properties":{"batchId":{"type":"string"},"model":{"type":"string"},)"
            R"("pulledAt":{"format":"date-time","type":"string"},"rows":{"format":"int32",)"
            R"("type":"integer"}},"required":["batchId","rows"],"type":"object"})");
  // Without a `required` list, an object that omits every property still fits.
  EXPECT_FALSE(schemas["RowWriter"].contains("required"));
  const Json& details = schemas["ErrorDetails"];
  // Unknown detail keys are allowed, and none of the declared ones is mandatory. The count still
  // pins how many are declared, so adding a property means raising 19.
  EXPECT_EQ(details["additionalProperties"], true);
  EXPECT_FALSE(details.contains("required"));
  EXPECT_EQ(details["properties"].size(), 19u);
  EXPECT_EQ(details["properties"].begin().key(), "actual");
  // Only the two ends of the enum are fixed. Inserting a value between them passes, while
  // appending one after `conflict` fails.
  EXPECT_EQ(schemas["RejectionReason"]["enum"].front(), "downstream_dependents");
  EXPECT_EQ(schemas["RejectionReason"]["enum"].back(), "conflict");
}

// Walks every operation to check its shape and tallies the methods on the way, so a route that is
// added, dropped or moved to another method shows up in the totals.
TEST(OpenapiDocument, PathTable) {
  const Json& paths = document()["paths"];
  EXPECT_EQ(paths.size(), 85u);
  std::map<std::string, int> methods;
  for (const auto& [path, item] : paths.items()) {
    for (const auto& [method, operation] : item.items()) {
      // `parameters` sits beside the methods on a path item. Without this skip it would be tallied
      // as a method and checked as if it were an operation.
      if (method == "parameters") continue;
      ++methods[method];
      std::set<std::string> keys;
      for (const auto& [key, _] : operation.items()) keys.insert(key);
      // The one operation allowed a `parameters` key of its own, which holds the `force` query
      // parameter compared in full further down. A second operation with query parameters would
      // need its own exception here.
      bool sheet_delete = path == "/v1/workspaces/{wid}/sheets/{sid}" && method == "delete";
      std::set<std::string> expected = {"responses", "summary", "tags"};
      if (sheet_delete) expected.insert("parameters");
      // Set equality rejects extra keys too, so an operation that gains a request body, for
      // example, fails here with its method and path printed.
      EXPECT_EQ(keys, expected) << method << " " << path;
      EXPECT_EQ(platform::write_json_compact(operation["responses"]),
                R"({"200":{"description":"OK"}})");
      EXPECT_EQ(operation["tags"].size(), 1u);
    }
  }
  // Comparing the whole map also rules out methods that are not named, such as put. The four
  // counts add up to 112 operations over the 85 paths, and a new route has to raise the path
  // count, a method count or both.
  EXPECT_EQ(methods,
            (std::map<std::string, int>{{"delete", 12}, {"get", 44}, {"patch", 9}, {"post", 47}}));
  // The text fixes `force` as optional with a default of false, so a client that leaves it out
  // gets the refusing behaviour that the description mentions.
  EXPECT_EQ(platform::write_json_compact(
                paths["/v1/workspaces/{wid}/sheets/{sid}"]["delete"]["parameters"]),
            R"([{"description":"Delete even though an agent is holding rows of this sheet in an )"
            R"(unfinished batch (`details.reason == \"active_batch\"`). Does not bypass the )"
            R"(downstream-dependents refusal.","in":"query","name":"force","required":false,)"
            R"("schema":{"default":false,"type":"boolean"}}])");
  // Byte order of the printed keys.
  std::vector<std::string> first;
  // The loop runs over all paths but stops collecting after four. The `/v1/...` paths sort later
  // because `v` comes after the `r` of `/readyz`.
  for (const auto& [path, _] : paths.items())
    if (first.size() < 4) first.push_back(path);
  EXPECT_EQ(first, (std::vector<std::string>{"/healthz", "/mcp/v1", "/openapi.json", "/readyz"}));
}

// Derives the expected names from the path text itself, so a new templated path is covered without
// editing this test.
TEST(OpenapiDocument, TemplatedPathsDeclareEachNameOnceOnThePathItem) {
  // The capture group takes what stands between the braces: `/v1/workspaces/{wid}/sheets/{sid}`
  // yields `wid`, then `sid`. It is static so that the pattern is compiled once.
  static const std::regex kName(R"(\{([^}]*)\})");
  for (const auto& [path, item] : document()["paths"].items()) {
    std::vector<std::string> names;
    // The default-constructed iterator marks the end of the matches, and index 1 picks the capture
    // group, where index 0 would include the braces.
    for (std::sregex_iterator it(path.begin(), path.end(), kName), end; it != end; ++it)
      names.push_back((*it)[1]);
    // A path without placeholders must not carry the key at all; even an empty array would fail.
    if (names.empty()) {
      EXPECT_FALSE(item.contains("parameters")) << path;
      continue;
    }
    // Stops the test here because the loop below reads `item["parameters"]`, which has to exist
    // for a const object.
    ASSERT_TRUE(item.contains("parameters")) << path;
    std::vector<std::string> declared;
    for (const auto& parameter : item["parameters"]) {
      EXPECT_EQ(parameter["in"], "path") << path;
      EXPECT_EQ(parameter["required"], true) << path;
      EXPECT_EQ(parameter["schema"], (Json{{"type", "string"}})) << path;
      // With `in`, `required`, `schema` and `name` each read here, a size of four leaves no room
      // for anything else, such as a description.
      EXPECT_EQ(parameter.size(), 4u) << path;
      declared.push_back(parameter["name"]);
    }
    // Vectors are compared, so the declarations must follow the order of the placeholders: for the
    // path with `{wid}` and `{sid}`, declaring `sid` first fails, and so does declaring one of
    // them twice.
    EXPECT_EQ(declared, names) << path;
  }
}

// Searches the entire document, not just the components, so a reference inside a path item would
// be checked as well.
TEST(OpenapiDocument, EveryReferenceResolves) {
  const Json& schemas = document()["components"]["schemas"];
  int references = 0;
  // Held in a `std::function` because the lambda has to call itself by name. `at` gathers the keys
  // passed on the way down and serves only to locate a failure in the message.
  std::function<void(const Json&, const std::string&)> walk = [&](const Json& value,
                                                                  const std::string& at) {
    if (value.is_object()) {
      // Only a string value counts as a reference. An object that has a property named `$ref` with
      // an object as its value is walked like any other.
      if (auto ref = value.find("$ref"); ref != value.end() && ref->is_string()) {
        ++references;
        std::string target = *ref;
        // A fatal assertion returns only from the current call of the lambda, which is why it must
        // return void. The callers carry on, so one bad reference does not hide the rest.
        ASSERT_EQ(target.rfind(kComponentRefPrefix, 0), 0u) << at;
        // Cutting off the prefix leaves the bare component name, which is the key used in
        // `schemas`.
        EXPECT_TRUE(schemas.contains(target.substr(kComponentRefPrefix.size())))
            << at << " -> " << target;
      }
      for (const auto& [key, child] : value.items()) walk(child, at + "/" + key);
    } else if (value.is_array()) {
      // Elements keep the array's own location, so a failure inside a `oneOf` names the array but
      // not the index.
      for (const auto& child : value) walk(child, at);
    }
  };
  walk(document(), "");
  // Keeps the test from passing emptily: if the walk stopped finding references, no other check
  // here would notice. It is a lower bound, so adding references needs no edit.
  EXPECT_GT(references, 150);
}

// Builds a second document and compares it with the cached one as printed text, because comparing
// values would not show a difference in formatting. State left over from the first build, such as
// components registered twice, would show here if it changed the output.
TEST(OpenapiDocument, TwoBuildsPrintTheSameBytes) {
  EXPECT_EQ(platform::write_json_pretty(build(kServerUrl)),
            platform::write_json_pretty(document()));
}

// Pins how a tagged union is laid out: each variant is an object with its own fields and a `kind`
// beside them, not nested under the variant's name.
TEST(OpenapiDocument, WorkspaceStatusIsAFlatTaggedOneOf) {
  const Json& status = document()["components"]["schemas"]["WorkspaceStatusDto"];
  // The type is stated inside the variants, so the outer schema carries none.
  EXPECT_FALSE(status.contains("type"));
  ASSERT_EQ(status["oneOf"].size(), 3u);
  // The tag is an enum with a single value, which lets a reader tell the variants apart. `kind`
  // stands first among the properties but last in `required`, since properties print in key order
  // while `required` keeps the order of declaration.
  EXPECT_EQ(platform::write_json_compact(status["oneOf"][1]),
            R"({"properties":{"kind":{"enum":["suspended"],"type":"string"},"reason":)"
            R"({"type":"string"},"since":{"format":"date-time","type":"string"}},)"
            R"("required":["reason","since","kind"],"type":"object"})");
  // The first variant has no mandatory field besides its tag. Array equality respects order, so in
  // the third `willPurgeAt` must come before `kind`.
  EXPECT_EQ(status["oneOf"][0]["required"], Json::array({"kind"}));
  EXPECT_EQ(status["oneOf"][2]["required"], Json::array({"willPurgeAt", "kind"}));
  // `rfind` with position 0 can match only at the start, which makes this a prefix test; the rest
  // of the description may change freely.
  EXPECT_EQ(
      status["description"].get<std::string>().rfind("Flat tagged form of `WorkspaceStatus`.", 0),
      0u);
  const Json& attention = document()["components"]["schemas"]["AttentionPolicyDto"];
  // No setting is mandatory, and the three checked below each state the default that the schema
  // announces.
  EXPECT_FALSE(attention.contains("required"));
  EXPECT_EQ(attention["properties"]["backlogThreshold"]["default"], 0);
  EXPECT_EQ(attention["properties"]["staleDays"]["default"], 7);
  EXPECT_EQ(attention["properties"]["roundWindowMinutes"]["default"], 15);
}

// Covers the success path and the three ways to fail: an unknown method, an unknown path, and a
// `parameters` member that is not an array.
TEST(OpenapiDocument, AttachQueryParamChecksTheTable) {
  // A small table of its own, because the calls below change it and the shared document is const.
  Json paths = Json::object();
  add_path(paths, "/a/{x}", {{"get", "Get", "system"}});
  // The path exists but has only `get`, so the lookup fails on the method. The message names both
  // method and path, which identifies the bad entry in a table of many.
  auto missing = attach_query_param(paths, "/a/{x}", "post", Json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "no `post /a/{x}` to hang a query param on");
  EXPECT_FALSE(attach_query_param(paths, "/b", "get", Json::object()).has_value());
  // The first call has to create the array and the second has to append to it. The size of 2 also
  // shows that the failed calls before them left nothing behind on this operation.
  ASSERT_TRUE(attach_query_param(paths, "/a/{x}", "get", Json{{"name", "p"}}).has_value());
  ASSERT_TRUE(attach_query_param(paths, "/a/{x}", "get", Json{{"name", "q"}}).has_value());
  EXPECT_EQ(paths["/a/{x}"]["get"]["parameters"].size(), 2u);
  // Overwrites the array with a number to reach the remaining error, which a table built through
  // `add_path` and the calls above does not produce.
  paths["/a/{x}"]["get"]["parameters"] = 3;
  auto not_array = attach_query_param(paths, "/a/{x}", "get", Json::object());
  ASSERT_FALSE(not_array.has_value());
  EXPECT_EQ(not_array.error(), "parameters is an array");
}

TEST(OpenapiDocument, UnprintableSchemaFallsBackToTheFailureObject) {
  Json schemas = Json::object();
  // The byte 0xFF never occurs in valid UTF-8, so the string builds normally and fails only when
  // it is serialized.
  register_component(schemas, "Broken", Schema::string().description("bad \xff byte"));
  register_component(schemas, "Fine", Schema::string());
  EXPECT_EQ(schemas["Broken"]["type"], "object");
  // Only the fixed prefix is compared, because the text after it describes the particular failure.
  EXPECT_EQ(
      schemas["Broken"]["description"].get<std::string>().rfind("schema serialization failed: ", 0),
      0u);
  // Registered after the broken one, to show that the failure does not carry over to the next
  // component.
  EXPECT_EQ(schemas["Fine"], (Json{{"type", "string"}}));
}

}  // namespace
}  // namespace quorvex::api::openapi_spec
