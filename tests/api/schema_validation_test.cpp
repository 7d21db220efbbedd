// JSON instances checked against the composed schemas with a small validator: what each record
// admits and refuses (absent vs null, required sets, oneOf shapes, bounds).
#include <gtest/gtest.h>

#include "api/catalog.hpp"
#include "api/mini_validator.hpp"

namespace quorvex::api::testing {
namespace {

// Runs a table of JSON texts against the composed component schemas and compares each verdict with
// the expected one. The validator is built once, on first use, from a copy of every registered
// schema, and all cases share it. For each row the identifier tokens are replaced first, since a
// text that still holds one is not JSON; the result is parsed, then checked through a reference to
// the named component. The rows pin both sides of the contract: what a record must refuse, and
// what the schema lets through although a rule exists only in prose.
const MiniValidator& validator() {
  // A function-local static is initialised on the first call and reused by later ones, so the
  // component map is built once rather than for each row.
  static const MiniValidator kValidator = [] {
    std::map<std::string, Json> components;
    // Every component goes in, not only those the table names, because a schema such as `SheetDto`
    // refers to others and those references have to resolve.
    for (const auto& [name, schema] : registered_schemas().items())
      components.emplace(name, schema);
    // The map is moved because this lambda has no further use for it; the validator is const from
    // here on.
    return MiniValidator(std::move(components));
  }();
  return kValidator;
}

// Answers whether the instance satisfies the component, which is named bare, as in `EntryDto`.
// Tokens must already be replaced in the text.
bool accepts(std::string_view component, std::string_view instance_text) {
  auto instance = platform::read_json(instance_text);
  // Recorded as a failure apart from the verdict: the `false` returned next would otherwise let a
  // mistyped instance pass in a row that expects a refusal.
  EXPECT_TRUE(instance.has_value()) << instance_text;
  if (!instance) return false;
  // Wraps the name as a reference so that the check enters the component the same way one schema
  // refers to another, instead of fetching its schema here.
  Json ref{{"$ref", std::string(kComponentRefPrefix) + std::string(component)}};
  return validator().valid(ref, *instance);
}

// The surrounding quotes belong to the value, so a row writes `$ENT` without quotes and still ends
// up with a JSON string.
constexpr const char* kEnt = R"("ent_01HZK3J6Y8VKMW7E9DGBPQR4XS")";
constexpr const char* kUsr = R"("usr_01HZK3J6Y8VKMW7E9DGBPQR4XS")";

// Takes its text by value and edits that copy, leaving the table's literals untouched.
// `{"sourceEntryId":$ENT}` comes back with the quoted identifier in the token's place; a text
// without tokens comes back unchanged.
std::string with_ids(std::string text) {
  // Each pair holds the token to look for and the text that takes its place. A new token needs an
  // entry here, as nothing else expands it; left in the text, it would make the instance
  // unparsable.
  for (auto [token, value] : {std::pair{"$ENT", kEnt}, std::pair{"$USR", kUsr}}) {
    // Searches again from the start after each replacement until no token is left, which covers
    // rows such as the `Reference` one that use `$ENT` twice. The loop ends only because neither
    // value contains its own token.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
      text.replace(at, std::string_view(token).size(), value);
  }
  return text;
}

// Rows fill these members by position, so changing their order here would shift the meaning of the
// whole table.
struct Case {
  // Component name without the reference prefix, which `accepts` adds.
  const char* component;
  const char* instance;  // $ENT and $USR stand for identifier texts
  // The expected verdict on the whole instance. For a `oneOf` it is true only when exactly one
  // member matches: `{"lens":{}}` is a `PinnedChipDto`, while `lens` together with `column`
  // matches two members and `other` matches none, so both are refused.
  bool valid;
  // Plays no part in the check; it is printed when a row fails and names the point the row is
  // there to prove.
  const char* why;
};

// Rows are independent of each other. A refused instance should differ from an accepted one in a
// single point, as in the `SheetDto` pair where only `createdBy` changes from an identifier to
// null; with a second fault the row would keep passing after the rule it names was lost. Optional
// and nullable are separate: `writeMode` may be left out but not set to null. Rows marked true for
// odd input, such as a `batchLimit` of 501, record that the schema does not enforce the limit, so
// tightening the schema means changing them.
const Case kCases[] = {
    // Entry record: absent optional properties, nullable actors, bounds.
    {"EntryDto",
     R"({"id":$ENT,"sheetId":"s","workspaceId":"w","values":{},"createdAt":"t","updatedAt":"t","revision":0})",
     true, "optional properties may be absent"},
    {"EntryDto",
     R"({"id":$ENT,"sheetId":"s","workspaceId":"w","values":{},"createdAt":"t","updatedAt":"t","revision":3,"createdBy":null,"updatedBy":$USR,"deletedAt":null})",
     true, "actors and deletion accept null or a value"},
    {"EntryDto",
     R"({"id":$ENT,"sheetId":"s","workspaceId":"w","values":{},"createdAt":"t","updatedAt":"t","revision":-1})",
     false, "revision has minimum 0"},
    {"EntryDto", R"({"id":$ENT,"sheetId":"s","workspaceId":"w","values":{},"createdAt":"t"})",
     false, "updatedAt and revision are required"},
    {"UpdateEntryRequest", R"({"values":{"x":1}})", false, "expectedRevision is required"},
    {"CreateEntryRequest", R"({"values":{},"idempotencyKey":null})", true,
     "idempotencyKey accepts null"},
    // Sheet record: plain references refuse null, the nullable task accepts it.
    {"SheetDto",
     R"({"id":"s","workspaceId":"w","name":"n","headers":[],"primaryKeyHeaderId":"h","createdAt":"t","updatedAt":"t","createdBy":$USR})",
     true, "the eight required properties suffice"},
    {"SheetDto",
     R"({"id":"s","workspaceId":"w","name":"n","headers":[],"primaryKeyHeaderId":"h","createdAt":"t","updatedAt":"t","createdBy":null})",
     false, "createdBy is a plain reference"},
    {"SheetDto",
     R"({"id":"s","workspaceId":"w","name":"n","headers":[],"primaryKeyHeaderId":"h","createdAt":"t","updatedAt":"t","createdBy":$USR,"createdTaskId":null,"writeMode":null})",
     false, "writeMode may be absent but not null"},
    {"SheetDto",
     R"({"id":"s","workspaceId":"w","name":"n","headers":[],"primaryKeyHeaderId":"h","createdAt":"t","updatedAt":"t","createdBy":$USR,"aggregates":{"hdr_1":"empty"}})",
     true, "aggregates maps header ids to cell values"},
    {"SheetDto",
     R"({"id":"s","workspaceId":"w","name":"n","headers":[],"primaryKeyHeaderId":"h","createdAt":"t","updatedAt":"t","createdBy":$USR,"aggregates":{"h":7}})",
     false, "aggregate values must be cell values"},
    {"SheetKindDto", R"("normal")", true, "the normal kind"},
    {"SheetKindDto",
     R"({"derived":{"sourceSheetId":"s","sourceGroupHeaderIds":[],"keyHeaderId":"h","keyHeaderIds":[],"transform":{}}})",
     true, "the derived kind"},
    {"SheetKindDto", R"("derived")", false, "a bare derived tag is no kind"},
    {"SheetKindDto", R"({})", false, "an object without derived"},
    {"WriteModeDto", R"("ingest")", true, "a listed mode"},
    {"WriteModeDto", R"("Strong")", false, "case matters"},
    {"StructureProvenanceDto", R"({})", true, "nothing is required"},
    {"StructureProvenanceDto", R"({"actor":null,"taskId":null,"at":null})", true,
     "every property accepts null"},
    // Column record.
    {"HeaderDto",
     R"({"id":"h","code":"c","displayName":"d","meta":{},"required":true,"unique":false,"display":{},"order":0,"kind":"anything","inferred":false,"crossSheetRefs":[]})",
     true, "kind is a plain string"},
    {"HeaderDto",
     R"({"id":"h","code":"c","displayName":"d","meta":null,"required":true,"unique":false,"display":{},"order":0,"kind":"row","inferred":false,"crossSheetRefs":[]})",
     false, "meta refuses null"},
    {"HeaderDto",
     R"({"id":"h","code":"c","displayName":"d","meta":{},"required":true,"unique":false,"display":{},"order":1,"kind":"row","inferred":false,"crossSheetRefs":[1]})",
     false, "crossSheetRefs items are strings"},
    // Requests.
    {"CreateSheetRequest", R"({"name":"n","headers":[],"primaryKeyCode":"nope"})", true,
     "no minimum header count, key rule is prose only"},
    {"CreateSheetRequest",
     R"({"name":"n","headers":[],"primaryKeyCode":"a","mutationPolicy":null})", false,
     "mutationPolicy refuses null"},
    {"UpdateHeaderRequest", R"({"required":null,"defaultValue":null,"ordered":null})", true,
     "every update field accepts null"},
    {"NewHeaderRequest", R"({"code":"c","displayName":"d","required":null})", false,
     "required is a plain boolean on creation"},
    {"NewHeaderRequest", R"({"code":"c","displayName":"d","defaultValue":"empty"})", true,
     "defaultValue takes a cell value"},
    {"ReorderHeadersRequest", R"({})", false, "headerIds is required"},
    {"ReorderHeadersRequest", R"({"headerIds":["h","h"]})", true, "repeats pass the schema"},
    // Derived-sheet reads and edits.
    {"DroppedQuery", R"({"limit":null})", true, "limit accepts null"},
    {"DroppedQuery", R"({"limit":-1})", false, "limit has minimum 0"},
    {"DroppedRowDto", R"({"entryId":$ENT,"values":{}})", true, "a Select drop carries no winner"},
    {"UpdateTransformRequest", R"({"filter":{},"n":3,"partitionBy":[]})", true,
     "several fields pass the schema"},
    {"UpdateTransformRequest", R"({"n":1.5})", false, "n is an integer"},
    // Filter chips: externally tagged oneOf.
    {"PinnedChipDto", R"({"lens":{}})", true, "the lens chip"},
    {"PinnedChipDto", R"({"column":{"header_id":"h"}})", true, "the column chip"},
    {"PinnedChipDto",
     R"({"value":{"header_id":"h","op":"between","value":"empty","between_upper":null}})", true,
     "a value chip"},
    {"PinnedChipDto", R"({"value":{"header_id":"h","value":"empty"}})", false,
     "a value chip needs op"},
    {"PinnedChipDto", R"({"value":{"header_id":"h","op":"Equals","value":"empty"}})", false,
     "op is one of the listed operators"},
    {"PinnedChipDto", R"({"lens":{},"column":{"header_id":"h"}})", false,
     "two kinds match two members"},
    {"PinnedChipDto", R"({"other":{}})", false, "no kind matches no member"},
    // Tasks and derivations.
    {"StartTaskRequest", R"({})", false, "intent is required"},
    {"StartTaskRequest", R"({"intent":""})", true, "no minimum length"},
    {"CreateDerivationRequest",
     R"({"targetSheetId":"t","sourceSheetId":"s","name":"n","prompt":"p","outputColumns":[],"golden":[],"draft":null})",
     false, "draft is a plain boolean"},
    {"DerivationListResponse", R"({"items":[]})", true, "an empty list"},
    {"DerivationListResponse", R"({"items":[{}]})", false, "items must be derivations"},
    // Review.
    {"GoldenReviewRow", R"({"sourceEntryId":$ENT,"expected":{},"sourceValues":null})", true,
     "sourceValues accepts null"},
    {"GoldenReviewRow", R"({"sourceEntryId":$ENT})", false, "expected is required"},
    // Pull and submit.
    {"PullRequest", R"({})", true, "every property is optional"},
    {"PullRequest", R"({"limit":null,"taskId":null,"runtime":null,"declaredModel":null})", true,
     "every property accepts null"},
    {"PullRequest", R"({"limit":-5})", false, "limit has minimum 0"},
    {"SubmitRequest", R"({"batchId":"b","promptSha256":"p","model":"m","rows":[]})", true,
     "an empty rows array"},
    {"SubmitRequest", R"({"batchId":"b","promptSha256":"p","model":"m","rows":[{"cells":{}}]})",
     false, "each row needs its source entry"},
    {"GoldenDiffDto", R"({"sourceEntryId":$ENT,"code":"c","expected":"x","matched":true})", false,
     "expected must be an object"},
    // Row lens and status.
    {"RowLensQuery", R"({"lens":null,"cursor":null,"filter":null})", true, "all nullable"},
    {"RowLensQuery", R"({"filter":{"a":1}})", false, "filter is JSON-encoded text"},
    {"RowLensResponse", R"({"lens":null,"rows":[],"total":0})", false,
     "lens is required, not null"},
    {"RowLensResponse", R"({"lens":"covered","rows":[],"total":0,"nextCursor":null})", true,
     "the last page"},
    // Status and batches.
    {"BatchPageQuery", R"({"batchLimit":501,"batchOffset":0})", true, "limits are prose only"},
    {"BatchDetailResponse",
     R"({"batchId":"b","status":"weird","recipeVersion":1,"rowsPulled":2,"attempts":1,"descriptor":{},"pulledAt":"t","derivationId":"d","rowIds":[],"attemptsDetail":[],"attemptsTruncated":false})",
     true, "both members match one instance"},
    {"BatchDetailResponse",
     R"({"batchId":"b","status":"s","recipeVersion":1,"rowsPulled":2,"attempts":1,"descriptor":{},"pulledAt":"t","rowIds":[],"attemptsDetail":[],"attemptsTruncated":false})",
     false, "the second member requires derivationId"},
    {"BatchAttemptDto",
     R"({"attempt":0,"accepted":true,"at":"t","goldenChecked":null,"goldenPassed":0,"rowsWritten":0,"goldenDiffs":[]})",
     false, "goldenChecked is not nullable on an attempt"},
    {"BatchSummary",
     R"({"batchId":"b","status":"s","recipeVersion":1,"rowsPulled":2,"attempts":1,"descriptor":{},"pulledAt":"t","goldenChecked":null})",
     true, "goldenChecked is nullable on a summary"},
    {"EdgeStatusResponse",
     R"({"derivationId":"d","name":"n","version":0,"halted":false,"disabled":false,"draft":false,"ruleLayerLocked":false,"pendingChange":false,"pendingTotal":0,"pulledOutstandingRows":0,"leasedRows":0,"coveredTotal":0,"outstanding":[],"recent":[],"leaseTtlMinutes":-3,"recentTotal":0,"recentOffset":0})",
     true, "leaseTtlMinutes has no minimum"},
    // Rule layer.
    {"ReasonRequest", R"({})", true, "reason is optional on the wire"},
    {"UpdateGoldensRequest", R"({"golden":[]})", true, "no minimum golden count"},
    {"SignoffRequest", R"({"golden":null})", true, "golden is a nullable array"},
    {"RuleEventDto",
     R"({"id":"l","kind":"k","at":"t","reason":"r","versionFrom":0,"versionTo":1,"summary":"s","suspicious":true,"entryIds":null})",
     false, "entryIds may be absent but not null"},
    // Overrides, ledger log and health.
    {"OverrideRequest", R"({"sourceEntryId":$ENT,"cells":{"_status":"x"}})", true,
     "system column codes are not refused by the schema"},
    {"LedgerRecordDto", R"({"id":"l","op":"o","entryIds":[],"derivation":null,"at":"t"})", false,
     "derivation refuses null"},
    {"ContextResponse", R"({"openTasks":[],"derivations":[],"recentRecords":[],"rules":[1]})",
     false, "rules are strings"},
    {"RepairProjectionResponse",
     R"({"derivationId":"d","targetSheetId":"s","physicalRowsBefore":1,"distinctRowsBefore":1,"physicalRowsAfter":1,"rowsDiscarded":0,"check":null,"note":""})",
     false, "check refuses null"},
    // Core types.
    {"CellValue", R"("empty")", true, "the unit variant"},
    {"CellValue", R"("text")", false, "only the unit variant is a bare string"},
    // The tagged members declare no "required" key, so any object satisfies all eleven of them
    // at once and strict oneOf refuses it: the document describes a tagged cell's shape but a
    // validator cannot pick its member. Kept as the document defines it.
    {"CellValue", R"({"bool":true})", false, "a tagged object matches every object member"},
    {"FormulaError", R"({"ref":{"kind":"sheet","name":"x"}})", true, "a struct variant"},
    {"FormulaError", R"({"ref":{"kind":"column","name":"x"}})", false,
     "the reference kind is an enum"},
    {"FormulaError", R"("cycle")", true, "a unit variant"},
    {"FormulaError", R"({"type":{"expected":"text"}})", false, "got is required"},
    {"Reference",
     R"({"workspace_id":"w","source_entry":$ENT,"target_entry":$ENT,"via_header":"h"})", false,
     "created_at is required"},
};

// Covers the whole table in one test. A mismatch does not stop the loop, so one run shows every
// row that a schema change has affected.
TEST(SchemaValidation, InstancesAgainstTheComposedSchemas) {
  for (const auto& c : kCases) {
    // Tokens are replaced on the way into `accepts`, while the message prints the row's original
    // text, so the output can be searched for in the table as it stands.
    EXPECT_EQ(accepts(c.component, with_ids(c.instance)), c.valid)
        << c.component << ": " << c.why << "\n  " << c.instance;
  }
}

}  // namespace
}  // namespace quorvex::api::testing
