// One walk over every composed schema, checking the rules every schema of the document shares.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/catalog.hpp"
#include "platform/utf8.hpp"

namespace quorvex::api::testing {
namespace {

// Checks the composed API schemas as data: a recursive walk holds each registered component to a
// set of shared rules, and further tests cover names, repeatable composition and property counts.
// The name set is built once, on first use, from the keys of the registered schemas, and both the
// reference check and the later tests look names up in it. The walk collects breaches as text
// rather than failing on the spot, and the test that owns the walker turns them into failures. A
// path starts with the component's name, and the rule on defaults depends on that prefix.
const std::set<std::string>& component_names() {
  static const std::set<std::string> kNames = [] {
    std::set<std::string> names;
    for (const auto& [name, _] : registered_schemas().items()) names.insert(name);
    return names;
  }();
  return kNames;
}

// Records every breach of the shared rules under a JSON-pointer-like path.
class Walker {
 public:
  std::vector<std::string> problems;

  // Treats each object it reaches as a schema, checks it, then descends into its members; arrays
  // add the index to the path, and scalars end the recursion. The second `oneOf` member of a
  // property `x` in `EntryDto` gets the path `EntryDto/x/oneOf/1`.
  void walk(const Json& value, const std::string& path) {
    if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) walk(value[i], path + "/" + std::to_string(i));
      return;
    }
    if (!value.is_object()) return;
    check_schema_object(value, path);
    for (const auto& [key, child] : value.items()) {
      // These keys hold data, not subschemas. An example object with a member called `title` would
      // otherwise be reported as carrying a forbidden keyword.
      if (key == "enum" || key == "required" || key == "examples" || key == "example") continue;
      if (key == "properties") {
        // The keys of this map are property names, so the map itself must not be checked as a
        // schema: a property called `pattern` is legitimate. The path leaves out `properties`,
        // giving `SheetDto/name`.
        for (const auto& [name, property] : child.items()) walk(property, path + "/" + name);
        continue;
      }
      walk(child, path + "/" + key);
    }
  }

 private:
  void fail(const std::string& path, const std::string& what) {
    problems.push_back(path + ": " + what);
  }

  void check_schema_object(const Json& s, const std::string& path) {
    // Defaults appear only where a record states one (the attention thresholds).
    if (s.contains("default") && path.rfind("AttentionPolicyDto/", 0) != 0)
      fail(path, "carries default");
    // These keywords are refused by their presence alone, whatever the value; even `deprecated:
    // false` is a breach.
    static const char* kForbidden[] = {"title",       "deprecated", "readOnly", "writeOnly",
                                       "maxLength",   "pattern",    "maxItems", "minItems",
                                       "uniqueItems", "nullable"};
    for (const char* key : kForbidden)
      if (s.contains(key)) fail(path, std::string("carries ") + key);

    if (auto ref = s.find("$ref"); ref != s.end()) {
      std::string target = ref->get<std::string>();
      std::string name = target.substr(std::string(kComponentRefPrefix).size());
      if (target.rfind(kComponentRefPrefix, 0) != 0 || !component_names().contains(name))
        fail(path, "reference does not resolve: " + target);
      // Only a description may stand beside `$ref`; a `type` or `oneOf` next to it is reported key
      // by key.
      for (const auto& [key, _] : s.items())
        if (key != "$ref" && key != "description") fail(path, "reference carries " + key);
    }
    if (auto required = s.find("required"); required != s.end()) {
      // A schema with no required properties has to drop the key, not carry an empty array.
      if (required->empty()) fail(path, "empty required");
      std::set<std::string> seen;
      for (const auto& name : *required) {
        if (!s.contains("properties") || !s["properties"].contains(name.get<std::string>()))
          fail(path, "required names an undeclared property " + name.get<std::string>());
        if (!seen.insert(name.get<std::string>()).second) fail(path, "required repeats a name");
      }
    }
    if (auto properties = s.find("properties"); properties != s.end() && properties->empty())
      fail(path, "empty properties");
    if (auto type = s.find("type"); type != s.end() && type->is_array()) {
      // The size test comes first so that index 1 is read only from a two-element array.
      // `["string", "null"]` passes, `["null", "string"]` fails.
      if (type->size() != 2 || (*type)[1] != "null" || (*type)[0] == "null")
        fail(path, "type array is not [T, \"null\"]");
    }
    if (auto minimum = s.find("minimum"); minimum != s.end()) {
      // Both halves are needed: 0.0 equals 0 but is not stored as an integer.
      if (!minimum->is_number_integer() || *minimum != 0)
        fail(path, "minimum is not the integer 0");
    }
    if (auto description = s.find("description"); description != s.end()) {
      if (!description->is_string() || description->get<std::string>().empty())
        fail(path, "empty description");
      else if (!platform::is_valid_utf8(description->get<std::string>()))
        fail(path, "description is not UTF-8");
    }
    if (auto examples = s.find("examples"); examples != s.end() && examples->empty())
      fail(path, "empty examples");
    if (auto one_of = s.find("oneOf"); one_of != s.end()) {
      // Set only by a member that is exactly `{"type": "null"}`, so a `oneOf` without one escapes
      // the size rule below. The null member plus a reference under a lone `oneOf` key passes; a
      // description beside it brings the wrapper to two keys and fails.
      bool has_null = false;
      for (std::size_t i = 0; i < one_of->size(); ++i) {
        if ((*one_of)[i] == Json{{"type", "null"}}) {
          has_null = true;
          if (i != 0) fail(path, "null member is not first");
        }
      }
      // A nullable wrapper carries nothing but its two members.
      if (has_null && (s.size() != 1 || one_of->size() != 2))
        fail(path, "nullable oneOf carries other keys or members");
    }
  }
};

TEST(SchemaInvariants, EveryComposedSchemaKeepsTheSharedRules) {
  for (const auto& [name, schema] : registered_schemas().items()) {
    // A fresh walker for each component keeps its problems apart, and the non-fatal failures let
    // one run list every breach.
    Walker walker;
    walker.walk(schema, name);
    for (const auto& problem : walker.problems) ADD_FAILURE() << problem;
  }
}

TEST(SchemaInvariants, NamesAreDistinctAndBare) {
  // The set folds equal names together, so it would come out smaller than a registered list that
  // held a name twice.
  EXPECT_EQ(component_names().size(), openapi_spec::registered_component_names().size());
  for (const auto& name : component_names()) {
    EXPECT_EQ(name.find("::"), std::string::npos) << name;
    EXPECT_EQ(name.find('<'), std::string::npos) << name;
  }
  EXPECT_FALSE(component_names().contains("SelectOptionId"));
}

TEST(SchemaInvariants, ComposingTwiceGivesEqualBytes) {
  EXPECT_EQ(platform::write_json_compact(compose_registered()),
            platform::write_json_compact(compose_registered()));
}

TEST(SchemaInvariants, PropertyCountsMatchTheRecords) {
  struct Count {
    std::string_view name;
    std::size_t properties;
    std::size_t required;
  };
  // Each row gives the number of properties and, of those, how many are required. A field added to
  // a listed record, or made optional, has to be matched here: `EntryDto` at 10 and 7 leaves three
  // optional.
  const Count counts[] = {
      {"SheetDto", 16, 8},
      {"DerivedSpecDto", 5, 5},
      {"StructureProvenanceDto", 3, 0},
      {"HeaderDto", 15, 11},
      {"EntryDto", 10, 7},
      {"CreateEntryRequest", 2, 1},
      {"UpdateEntryRequest", 2, 2},
      {"CreateSheetRequest", 6, 3},
      {"UpdateSheetRequest", 2, 0},
      {"NewHeaderRequest", 8, 2},
      {"UpdateHeaderRequest", 8, 0},
      {"ReorderHeadersRequest", 1, 1},
      {"DroppedQuery", 1, 0},
      {"DroppedRowsResponse", 6, 4},
      {"DroppedRowDto", 5, 2},
      {"RematerializeResponse", 3, 3},
      {"UpdateTransformRequest", 5, 0},
      {"UpdateTransformResponse", 2, 2},
      {"StartTaskRequest", 1, 1},
      {"TaskResponse", 8, 6},
      {"CreateDerivationRequest", 8, 6},
      {"DerivationResponse", 20, 17},
      {"DerivationListResponse", 1, 1},
      {"DerivationReviewResponse", 27, 19},
      {"GoldenReviewRow", 3, 2},
      {"PullRequest", 4, 0},
      {"PullRow", 2, 2},
      {"PullResponse", 5, 4},
      {"SubmitRow", 2, 2},
      {"SubmitRequest", 5, 4},
      {"SubmitResponse", 7, 6},
      {"GoldenDiffDto", 5, 4},
      {"RowLensQuery", 5, 0},
      {"RowLensResponse", 4, 3},
      {"RowStatusResponse", 3, 3},
      {"EdgeStatusResponse", 20, 17},
      {"BatchPageQuery", 2, 0},
      {"BatchSummary", 11, 7},
      {"BatchAttemptDto", 11, 7},
      {"ReviseRequest", 2, 1},
      {"ReasonRequest", 1, 0},
      {"SignoffRequest", 3, 0},
      {"UpdateGoldensRequest", 2, 1},
      {"UpdateGoldensResponse", 5, 4},
      {"PendingChangeDto", 5, 4},
      {"PendingEvidenceDto", 6, 5},
      {"VerdictRequest", 1, 0},
      {"VerdictResponse", 3, 2},
      {"RuleEventDto", 11, 8},
      {"RuleEventsResponse", 2, 2},
      {"OverrideRequest", 3, 2},
      {"OverrideResponse", 5, 4},
      {"LedgerRecordDto", 9, 5},
      {"LedgerLogResponse", 1, 1},
      {"ContextResponse", 4, 4},
      {"DoctorResponse", 3, 3},
      {"ProjectionCheckDto", 9, 9},
      {"RepairProjectionResponse", 8, 8},
      {"Reference", 5, 5},
      {"ExplainFormulaRequest", 1, 1},
      {"ExplainFormulaResponse", 8, 6},
      {"FormulaContextResponse", 2, 2},
      {"SheetSchemaSummary", 4, 4},
      {"ColumnSchemaSummary", 4, 4},
      {"AttachmentDto", 9, 8},
      {"NodeLineage", 3, 3},
      {"GraphNode", 10, 8},
      {"ExtractionBadge", 13, 11},
      {"GraphEdge", 6, 3},
      {"DataGraphResponse", 5, 5},
      {"ConnectionRef", 4, 4},
      {"SheetConnectionsEntry", 3, 3},
      {"SheetConnectionsResponse", 4, 3},
      {"AutomationDto", 11, 9},
      {"CreateAutomationRequest", 5, 3},
      {"UpdateAutomationRequest", 5, 0},
      {"ExecutionLogDto", 9, 7},
      {"WorkspaceDto", 8, 8},
      {"WorkspaceSettingsDto", 5, 3},
      {"AttentionPolicyDto", 3, 0},
      {"CreateWorkspaceRequest", 3, 2},
      {"UpdateWorkspaceRequest", 3, 0},
      {"MemberDto", 5, 4},
      {"UpdateMemberRequest", 1, 1},
      {"ChannelDto", 14, 11},
      {"CreateChannelRequest", 4, 3},
      {"UpdateChannelRequest", 3, 0},
      {"FetchResultDto", 4, 3},
      {"FetchLogDto", 8, 6},
  };
  for (const auto& count : counts) {
    // Fatal, so a missing name ends the test before it is looked up on the next line.
    ASSERT_TRUE(component_names().contains(std::string(count.name))) << count.name;
    const Json& schema = registered(count.name);
    // A missing key reads as an empty object or array and counts as zero, which lets a row with 0
    // required match a schema that omits `required`.
    EXPECT_EQ(schema.value("properties", Json::object()).size(), count.properties) << count.name;
    EXPECT_EQ(schema.value("required", Json::array()).size(), count.required) << count.name;
  }
}

}  // namespace
}  // namespace quorvex::api::testing
