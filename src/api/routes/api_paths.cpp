// The path table of the API document: every path with its operations (method, summary, tag).
#include <fmt/format.h>

#include <cassert>

#include "api/routes/openapi_spec.hpp"

namespace quorvex::api::openapi_spec {

namespace {

// Every `{name}` of a templated path, in the order they appear.
std::vector<std::string> template_names(std::string_view path) {
  // Owning strings, so the names do not depend on the lifetime of `path` and the caller can move
  // them out.
  std::vector<std::string> names;
  // Each search resumes one character past the last opening brace. A path without braces skips the
  // loop and gives an empty list; a name that appears twice is listed twice.
  for (std::size_t open = path.find('{'); open != std::string_view::npos;
       open = path.find('{', open + 1)) {
    std::size_t close = path.find('}', open);
    // An opening brace with no closing one ends the scan; the names found before it are kept.
    if (close == std::string_view::npos) break;
    // The length leaves out both braces. In `/v1/workspaces/{wid}` the braces are at 15 and 19, so
    // this takes 19 - 15 - 1 = 3 characters from 16: `wid`.
    names.emplace_back(path.substr(open + 1, close - open - 1));
  }
  return names;
}

// Builds the optional `force` flag as an OpenAPI parameter object. Being a query parameter, it
// does not appear in the path template, so add_path cannot derive it, and attach_query_param has
// to hang it on an operation afterwards. `required` is false and the default is false, so leaving
// it out is documented as not forcing.
Json force_parameter() {
  return Json{{"name", "force"},
              {"in", "query"},
              {"required", false},
              {"schema", Json{{"type", "boolean"}, {"default", false}}},
              {"description",
               "Delete even though an agent is holding rows of this sheet in an unfinished batch "
               "(`details.reason == \"active_batch\"`). Does not bypass the downstream-dependents "
               "refusal."}};
}

}  // namespace

// Builds one path item from its operations and stores it under `path`. All operations of a path
// have to come in one call, because the final assignment replaces whatever was stored under that
// path, including query parameters attached earlier. `paths` should be an object, as build_paths
// makes it.
void add_path(Json& paths, std::string_view path, std::initializer_list<RouteEntry> entries) {
  Json item = Json::object();
  for (const auto& entry : entries) {
    // The method becomes the key, so it must be written in lower case as OpenAPI spells it, and a
    // method listed twice keeps only its last entry. The tag is wrapped in an array because an
    // operation may carry several, and `responses` gets a minimal 200 entry.
    item[std::string(entry.method)] =
        Json{{"summary", std::string(entry.summary)},
             {"tags", Json::array({std::string(entry.tag)})},
             {"responses", Json{{"200", Json{{"description", "OK"}}}}}};
  }
  // Standard tools refuse a templated path whose names are not declared as path parameters.
  std::vector<std::string> names = template_names(path);
  // A path with no placeholders gets no `parameters` key at all, rather than an empty array.
  if (!names.empty()) {
    Json parameters = Json::array();
    // The reference is non-const so that each name can be moved into its parameter object; `names`
    // is not read again afterwards.
    for (auto& name : names) {
      // OpenAPI demands `required: true` for a path parameter. Each one is typed as a plain
      // string, whatever kind of id it stands for.
      parameters.push_back(Json{{"in", "path"},
                                {"name", std::move(name)},
                                {"required", true},
                                {"schema", Json{{"type", "string"}}}});
    }
    // Placed on the path item, beside the method keys, so one declaration serves all its
    // operations. `/v1/workspaces/{wid}` declares `wid` once for get, patch and delete. It also
    // means that not every key of an item is a method.
    item["parameters"] = std::move(parameters);
  }
  // Plain assignment: adding the same path again overwrites the earlier item without any error.
  paths[std::string(path)] = std::move(item);
}

// Adds one parameter to a single operation, leaving the other methods of the path as they are. The
// path and method must already have been added, spelled exactly as they were given to add_path. On
// failure it returns a message and leaves `paths` unchanged; calling it twice with the same
// parameter appends it twice.
std::expected<void, std::string> attach_query_param(Json& paths, std::string_view path,
                                                    std::string_view method, Json parameter) {
  // `find` and `contains` are used because operator[] would insert the missing path or method as a
  // null entry and so alter the document on a failed lookup.
  auto item = paths.find(std::string(path));
  if (item == paths.end() || !item->is_object() || !item->contains(std::string(method))) {
    return std::unexpected(fmt::format("no `{} {}` to hang a query param on", method, path));
  }
  // A reference into the tree, so the edits below land in `paths` itself. The key is known to
  // exist from the check above.
  Json& operation = (*item)[std::string(method)];
  // A key of the item need not be a method: on a templated path `parameters` is an array and is
  // turned away here. The message states the condition that failed to hold.
  if (!operation.is_object()) return std::unexpected(std::string("operation is an object"));
  // operator[] inserts null when the operation has no parameters yet, and the next line turns that
  // null into an empty array. A later call finds the array and appends to it.
  Json& parameters = operation["parameters"];
  if (parameters.is_null()) parameters = Json::array();
  // Appending to something other than an array would throw, so an unexpected value is reported
  // instead.
  if (!parameters.is_array()) return std::unexpected(std::string("parameters is an array"));
  parameters.push_back(std::move(parameter));
  return {};
}

// Builds the whole path table from literals, with one add_path call for each path. The calls are
// independent of one another except for the sheet delete, whose `force` parameter is attached
// after its path exists. When adding an endpoint, put all methods of its path into the one call
// and write each placeholder as `{name}`; its parameter declaration follows from that.
Json build_paths() {
  Json paths = Json::object();
  // The simplest case: no placeholder, so the stored item holds just the `get` operation.
  add_path(paths, "/healthz", {{"get", "Liveness probe", "system"}});
  add_path(paths, "/readyz", {{"get", "Readiness probe", "system"}});
  add_path(paths, "/openapi.json", {{"get", "Fetch this OpenAPI spec", "system"}});
  // The colon belongs to the literal path. Only braces are treated as placeholders, so
  // `auth:login` declares no parameter.
  add_path(paths, "/v1/auth:login", {{"post", "Login (returns bearer token)", "auth"}});
  add_path(paths, "/v1/auth:logout", {{"post", "Revoke current session", "auth"}});
  add_path(paths, "/v1/auth/me", {{"get", "Current principal", "auth"}});
  add_path(paths, "/v1/auth/sessions", {{"get", "List active sessions", "auth"}});
  // Two entries in one call give one path item with both `get` and `post`; two separate calls
  // would leave only the second.
  add_path(
      paths, "/v1/auth/api-keys",
      {{"get", "List API keys for current user", "auth"}, {"post", "Mint a new API key", "auth"}});
  add_path(paths, "/v1/auth/cli:start",
           {{"post", "Open a CLI browser pairing (anonymous)", "auth"}});
  add_path(paths, "/v1/auth/cli:poll",
           {{"post", "Poll a CLI pairing; carries the minted key once, on approval", "auth"}});
  add_path(paths, "/v1/auth/cli/pending/{userCode}",
           {{"get", "Describe a pending CLI pairing", "auth"}});
  add_path(paths, "/v1/auth/cli:approve",
           {{"post", "Approve a CLI pairing and mint its key", "auth"}});
  add_path(paths, "/v1/auth/cli:deny", {{"post", "Refuse a CLI pairing", "auth"}});
  add_path(paths, "/v1/auth/api-keys/{apiKeyId}", {{"delete", "Revoke an API key", "auth"}});
  add_path(paths, "/v1/workspaces",
           {{"get", "List workspaces for current user", "workspace"},
            {"post", "Create a workspace", "workspace"}});
  add_path(paths, "/v1/workspaces/{wid}",
           {{"get", "Get a workspace", "workspace"},
            {"patch", "Update a workspace (name / slug)", "workspace"},
            {"delete", "Soft-delete a workspace", "workspace"}});
  add_path(paths, "/v1/workspaces/{wid}/members", {{"get", "List workspace members", "workspace"}});
  // Parameters are declared in path order, here `wid` and then `uid`, and both apply to patch and
  // delete.
  add_path(paths, "/v1/workspaces/{wid}/members/{uid}",
           {{"patch", "Change member role", "workspace"},
            {"delete", "Remove member from workspace", "workspace"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets",
           {{"get", "List sheets in workspace", "sheet"}, {"post", "Create a sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}",
           {{"get", "Get a sheet", "sheet"},
            {"patch", "Update sheet metadata", "sheet"},
            {"delete", "Soft-delete a sheet", "sheet"}});
  // Must follow the add_path call for this path, which creates the `delete` operation. The result:
  // get, patch and delete share `wid` and `sid` from the path item, while only delete also has
  // `force`. The call stands outside the assert so that it still runs when NDEBUG removes asserts;
  // the attribute silences the unused-variable warning in that case.
  [[maybe_unused]] auto attached =
      attach_query_param(paths, "/v1/workspaces/{wid}/sheets/{sid}", "delete", force_parameter());
  // Fails only if the path or method spelled above no longer matches what was added, which is a
  // mistake in this table and not a runtime condition.
  assert(attached.has_value());
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/transform",
           {{"patch", "Re-parameterise a derived sheet's transform in place", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/restore",
           {{"post", "Restore a soft-deleted sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/headers",
           {{"post", "Add a header (column) to a sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/headers/{hid}",
           {{"patch", "Patch a header — rename / change type / required / formula", "sheet"},
            {"delete", "Remove a header from a sheet", "sheet"}});
  // A fixed segment where the path above has `{hid}`. OpenAPI matches concrete paths before
  // templated ones, so the two can stand side by side, and this one declares only `wid` and `sid`.
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/headers/reorder",
           {{"post", "Reorder the headers of a sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/entries",
           {{"get", "List entries in a sheet", "sheet"}, {"post", "Create an entry", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/entries/{eid}",
           {{"get", "Get an entry", "sheet"},
            {"patch", "Update an entry", "sheet"},
            {"delete", "Soft-delete an entry", "sheet"}});
  add_path(
      paths, "/v1/workspaces/{wid}/sheets/{sid}/forms",
      {{"get", "List forms attached to a sheet", "sheet"}, {"post", "Create a form", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/forms/{fid}",
           {{"delete", "Delete a form", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/import",
           {{"post",
             "Import rows from CSV/XLSX (multipart upload). `?onUnknownColumns=reject|ignore|add` "
             "decides what happens to a file column this sheet doesn't have; the default rejects "
             "with 400",
             "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/export",
           {{"get", "Export sheet as CSV or XLSX", "sheet"}});
  // This path and the other derived-sheet creators below put a fixed word where `/sheets/{sid}`
  // has its placeholder. They are separate keys that declare only `wid`, and the concrete path
  // takes precedence over the templated one.
  add_path(paths, "/v1/workspaces/{wid}/sheets/derived",
           {{"post", "Create a Group (GROUP BY aggregate) derived sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/dedupe",
           {{"post", "Create a Dedupe (DISTINCT) derived sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/select",
           {{"post", "Create a Select (filtered, referenceable subset) derived sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/join",
           {{"post", "Create a Join (relate two tables) derived sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/union",
           {{"post", "Create a Union (stack rows from several tables) derived sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/topn",
           {{"post", "Create a TopN (top N rows per partition) derived sheet", "sheet"}});
  add_path(
      paths, "/v1/workspaces/{wid}/sheets/window",
      {{"post", "Create a Window (running totals / ranks per partition) derived sheet", "sheet"}});
  add_path(
      paths, "/v1/workspaces/{wid}/sheets/pivot",
      {{"post", "Create a Pivot (cross-tab: rows × columns → agg cells) derived sheet", "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/unpivot",
           {{"post", "Create an Unpivot (melt columns into attribute/value rows) derived sheet",
             "sheet"}});
  add_path(paths, "/v1/workspaces/{wid}/explain-formula",
           {{"post", "Parse a candidate formula and return perf-tier estimate", "formula"}});
  add_path(paths, "/v1/workspaces/{wid}/formula-context",
           {{"get", "List workspace sheets + columns for autocomplete", "formula"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/views",
           {{"get", "List views in a sheet", "view"}, {"post", "Create a view", "view"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/views/{vid}",
           {{"get", "Get a view", "view"},
            {"patch", "Update a view", "view"},
            {"delete", "Delete a view", "view"}});
  add_path(
      paths, "/v1/workspaces/{wid}/policies",
      {{"get", "List policies (recorded, not enforced; 501 unless pbac_enabled)", "permission"},
       {"post", "Create a policy (recorded, not enforced; 501 unless pbac_enabled)",
        "permission"}});
  add_path(
      paths, "/v1/workspaces/{wid}/invitations",
      {{"get", "List invitations", "invitation"}, {"post", "Create an invitation", "invitation"}});
  add_path(paths, "/v1/workspaces/{wid}/invitations/{iid}/accept",
           {{"post", "Accept an invitation", "invitation"}});
  add_path(
      paths, "/v1/workspaces/{wid}/automations",
      {{"get", "List automations", "automation"}, {"post", "Create an automation", "automation"}});
  add_path(paths, "/v1/workspaces/{wid}/automations/{aid}",
           {{"get", "Get an automation", "automation"},
            {"patch", "Update an automation", "automation"},
            {"delete", "Delete an automation", "automation"}});
  add_path(paths, "/v1/workspaces/{wid}/automations/{aid}/enable",
           {{"post", "Enable an automation", "automation"}});
  add_path(paths, "/v1/workspaces/{wid}/automations/{aid}/disable",
           {{"post", "Disable an automation", "automation"}});
  add_path(paths, "/v1/workspaces/{wid}/automations/{aid}/executions",
           {{"get", "List automation execution logs", "automation"}});
  // The workspace-wide log has a fixed word in the place of `{aid}`, so it is a separate item from
  // the per-automation log above and declares only `wid`.
  add_path(paths, "/v1/workspaces/{wid}/automations/executions",
           {{"get", "List all automation execution logs in the workspace", "automation"}});
  add_path(paths, "/v1/workspaces/{wid}/channels",
           {{"get", "List channels", "channel"}, {"post", "Create a channel", "channel"}});
  add_path(paths, "/v1/workspaces/{wid}/channels/{cid}",
           {{"get", "Get a channel", "channel"},
            {"patch", "Update a channel", "channel"},
            {"delete", "Delete a channel", "channel"}});
  add_path(paths, "/v1/workspaces/{wid}/channels/{cid}/enable",
           {{"post", "Enable a channel", "channel"}});
  add_path(paths, "/v1/workspaces/{wid}/channels/{cid}/disable",
           {{"post", "Disable a channel", "channel"}});
  add_path(paths, "/v1/workspaces/{wid}/channels/{cid}/fetch",
           {{"post", "Trigger a manual fetch", "channel"}});
  add_path(paths, "/v1/workspaces/{wid}/channels/{cid}/fetch-logs",
           {{"get", "List fetch logs", "channel"}});
  add_path(paths, "/v1/workspaces/{wid}/attachments",
           {{"get", "List attachments in workspace", "attachment"},
            {"post", "Upload an attachment (multipart)", "attachment"}});
  // `{aid}` is an attachment here and an automation further up. Parameters are built afresh for
  // each path item, so reusing the name causes no clash.
  add_path(paths, "/v1/workspaces/{wid}/attachments/{aid}",
           {{"get", "Get attachment metadata", "attachment"},
            {"delete", "Delete an attachment", "attachment"}});
  add_path(paths, "/v1/workspaces/{wid}/attachments/{aid}/content",
           {{"get", "Download attachment bytes", "attachment"}});
  // The tag groups operations independently of the path: tasks, derivations and the sheet log all
  // carry `ledger`, although their paths start differently.
  add_path(paths, "/v1/workspaces/{wid}/tasks",
           {{"post", "Start a task (the why of upcoming writes)", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/tasks/{tid}/close", {{"post", "Close a task", "ledger"}});
  add_path(
      paths, "/v1/workspaces/{wid}/derivations",
      {{"get", "List extraction lines (filter: sourceSheetId) — what the delegation card polls",
        "ledger"},
       {"post", "Create a derivation recipe (prompt+schema+golden); `draft` waits for signoff",
        "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/derivations/{did}",
           {{"delete", "Throw a draft line away with the process table it built (drafts only)",
             "ledger"}});
  add_path(
      paths, "/v1/workspaces/{wid}/derivations/{did}/signoff",
      {{"post", "Sign a drafted line's goldens off and open the gate (human side — no CLI verb)",
        "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/derivations/{did}/pull",
           {{"post", "Pull pending source rows + recipe for delegated compute", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/derivations/{did}/submit",
           {{"post", "Submit computed rows with credentials for acceptance", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/derivations/{did}/review",
           {{"get", "Human-side recipe review: prompt + acceptance samples with expected values",
             "ledger"}});
  add_path(
      paths, "/v1/workspaces/{wid}/derivations/{did}/rows",
      {{"get", "Row lens: pending / covered source rows (read-only; mints no lease)", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/derivations/{did}/row-status",
           {{"get", "Per-row status ids (covered / leased) for the processing-status column",
             "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/derivations/{did}/status",
           {{"get", "Edge status: pending / outstanding batches / covered (ADR 0058)", "ledger"}});
  // Three placeholders give three declarations, in the order `wid`, `did`, `bid`.
  add_path(paths, "/v1/workspaces/{wid}/derivations/{did}/batches/{bid}",
           {{"get", "One batch, attempt by attempt (goldens expected vs submitted)", "ledger"}});
  add_path(
      paths, "/v1/workspaces/{wid}/derivations/{did}/batches/{bid}/abandon",
      {{"post", "Release a pulled batch nobody will hand back — frees its rows now", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/sheets/{sid}/ledger-log",
           {{"get", "Audit trail for a sheet (who/task/recipe)", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/ledger/context",
           {{"get", "Session rehydration: tasks+recipes+recent+rules", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/ledger/doctor",
           {{"get", "Unattributed-write check", "ledger"}});
  add_path(paths, "/v1/workspaces/{wid}/data-graph",
           {{"get", "Pipeline graph: sheets + derived / extraction / formula edges", "graph"}});
  add_path(
      paths, "/v1/workspaces/{wid}/sheet-connections",
      {{"get", "Per-sheet view of the same graph (sidebar badges, Sources/Used-by)", "graph"}});
  add_path(paths, "/v1/public/forms/{slug}/submit",
           {{"post", "Anonymous public form submission", "public"}});
  add_path(paths, "/v1/workspaces/{wid}/search",
           {{"post", "Full-text search within a workspace", "search"}});
  // Listed as `get` because a WebSocket connection opens with an HTTP GET carrying an upgrade
  // request. The messages that follow have no operation of their own in OpenAPI.
  add_path(paths, "/v1/ws", {{"get", "WebSocket upgrade (subscriptions)", "realtime"}});
  // The count in the summary is literal text; nothing here computes it, so it has to be edited by
  // hand when the set of functions changes.
  add_path(paths, "/v1/system/formula-functions",
           {{"get",
             "List the 68 builtin formula function names — feeds the web UI's column-formula "
             "autocomplete",
             "system"}});
  // One path covers all MCP calls, since JSON-RPC names the method in the request body and not in
  // the URL.
  add_path(paths, "/mcp/v1",
           {{"post", "MCP JSON-RPC endpoint (tools/list, tools/call, ...)", "mcp"}});
  return paths;
}

}  // namespace quorvex::api::openapi_spec
