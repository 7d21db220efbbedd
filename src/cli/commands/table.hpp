// `quorvex table …`: list, inspect, create, describe, extend, dedupe, delete and restore the
// sheets of the selected workspace through the server's API. Keeps no state between runs.
#pragma once

#include <string>

#include "cli/api_client.hpp"
#include "cli/grammar/table.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::table {

namespace g = grammar::table;

// Runs one table subcommand to its end; result objects go to standard output.
platform::Result<void> run(const g::TableCommand& command);

platform::Result<void> list(const g::ListArgs& args);
platform::Result<void> schema(const g::SchemaArgs& args);
platform::Result<void> describe(const g::DescribeArgs& args);
platform::Result<void> create(const g::CreateArgs& args);
platform::Result<void> add_column(const g::AddColumnArgs& args);
platform::Result<void> dedupe(const g::DedupeArgs& args);
platform::Result<void> remove(const g::DeleteArgs& args);
platform::Result<void> restore(const g::RestoreArgs& args);

// The client and workspace every subcommand opens with.
struct Opened {
  ApiClient client;
  std::string ws;
};
platform::Result<Opened> open_workspace(const ConnArgs& conn);

// "/v1/workspaces/{ws}/sheets" and ".../sheets/{sid}", each id percent-encoded.
std::string sheets_path(std::string_view ws);
std::string sheet_path(std::string_view ws, std::string_view sid);

}  // namespace quorvex::cli::commands::table
