// `formula recompute`: asks the server to recompute the aggregates and row formulas of one sheet
// or of every sheet in a workspace, with its own URL, token and HTTP client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/grammar/formula.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"

namespace quorvex::cli::commands::formula {

// One recompute POST: the answer's `count_key` when it is a non-negative integer (else 0) on
// status 200; any other status fails with "status={} body={}".
platform::Result<uint64_t> post_recompute(const platform::http::Client& http,
                                          const std::string& url, const std::string& token,
                                          std::string_view count_key);

platform::Result<void> run(const grammar::formula::FormulaCommand& command);

}  // namespace quorvex::cli::commands::formula
