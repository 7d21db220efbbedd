// `query`: one declarative query posted to the workspace's query seam, its JSON answer shown as
// rows or raw, or its Arrow / Parquet bytes streamed to a file or standard output.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "cli/api_client.hpp"
#include "cli/grammar/query.hpp"
#include "platform/error.hpp"
#include "platform/json_view.hpp"

namespace quorvex::cli::commands::query {

// The Accept media type of `--format` (none for "json"), or the unknown-format error.
platform::Result<std::optional<std::string>> format_accept(std::string_view format);

// The request body: the document itself when it is an object holding `query`, else wrapped
// under `query`; then `explain`, `asOf` and `page.limit` from the flags.
Json build_body(Json document, const grammar::query::QueryArgs& args);

// Writes the row table of a JSON answer through `out` (in pieces) and returns the summary line
// with its newline, or empty when the answer has no usable `generation`.
// The answer is walked in place: memory follows one row, not the whole answer.
std::string render_rows(const platform::JsonView& answer,
                        const std::function<void(std::string_view)>& out);

platform::Result<void> run(const grammar::query::QueryArgs& args);

}  // namespace quorvex::cli::commands::query
