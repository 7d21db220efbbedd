// `derive`: the lifecycle of a derivation recipe, one JSON request per subcommand, the answer
// printed and, for the actions with lasting effects, a paragraph on standard error.
#pragma once

#include <string>
#include <vector>

#include "cli/api_client.hpp"
#include "cli/grammar/derive.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::derive {

// The `cells` object of an override: each "code=value" as a text cell; a later code wins.
platform::Result<Json> parse_override_cells(const std::vector<std::string>& assignments);

platform::Result<void> run(const grammar::derive::DeriveCommand& command);

}  // namespace quorvex::cli::commands::derive
