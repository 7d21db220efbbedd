// The display text of one typed cell as the server's API carries it (externally tagged JSON:
// the string "empty", or an object with one member naming the kind). Shared by the row listings
// (`entry query`, the `query` table).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvex::cli {

// Text for a person: text and json-string payloads as they are, numbers as their JSON number text
// (decimal strings kept as written, so "12.50" keeps its zero), booleans as true/false, dates
// (microseconds since the epoch) as RFC 3339 UTC whole seconds with "Z", an empty object as
// "empty", null as "" and anything else as compact JSON. Never fails. The result is raw server
// text: callers printing it to a terminal make it terminal-safe.
std::string render_cell(const nlohmann::json& value);

}  // namespace quorvex::cli
