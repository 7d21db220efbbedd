// The server's OpenAPI 3.1 document, built in process from constants: the path table, the
// hand-built components and every registered record schema. Two builds give equal documents.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "api/schema.hpp"

namespace quorvex::api::openapi_spec {

// The whole document: `components`, `info`, `openapi`, `paths` and `servers`, whose one entry
// points at `local_server_url` (the local default endpoint the client also falls back to).
Json build(std::string_view local_server_url);

// Component registry. `schemas` is a JSON object from component name to schema; inserting a name
// that is present replaces its value.

// Inserts the 128 registered components in registration order.
void openapi_components(Json& schemas);
// The ledger records (part of `openapi_components`).
void openapi_components_ledger(Json& schemas);
// The data-graph and sheet-connections records (part of `openapi_components`).
void openapi_components_graph(Json& schemas);
// Inserts `ErrorDetails`.
void error_details_schema(Json& schemas);
// {"type": "string", "enum": values, "description": description}.
Json string_enum_schema(const std::vector<std::string_view>& values, std::string_view description);
// Files one composed schema under `name`. A schema that cannot be printed as JSON (a text that is
// not UTF-8) is filed as {"type": "object", "description": "schema serialization failed: ..."}.
void register_component(Json& schemas, std::string_view name, Schema schema);
// The registered component names, in registration order.
std::vector<std::string_view> registered_component_names();

// Path table.

// One operation of a path: lower-case method, one-line summary and one tag.
struct RouteEntry {
  std::string_view method;
  std::string_view summary;
  std::string_view tag;
};

// Inserts a path item holding one operation per entry, each answering 200 "OK". A templated path
// also gets its `{name}` parameters declared on the path item, in the order they appear.
void add_path(Json& paths, std::string_view path, std::initializer_list<RouteEntry> entries);
// Appends `parameter` to the `parameters` of the operation `method` of `path`, creating the array.
// Fails with "no `{method} {path}` to hang a query param on", "operation is an object" or
// "parameters is an array" when the table does not hold what it is meant to.
std::expected<void, std::string> attach_query_param(Json& paths, std::string_view path,
                                                    std::string_view method, Json parameter);
// The 85 paths of the server's API.
Json build_paths();

}  // namespace quorvex::api::openapi_spec
