// What the sheet commands (`table`, `pipeline init`) share: lenient reads of the server's sheet
// and header objects, header summaries, the request bodies built from column specs, the column
// lines and `--set` examples of result objects, and words placed into copy-paste hints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/api_client.hpp"
#include "cli/column_spec.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands {

// Lenient reads: a malformed answer never fails a printing step.
// True only when `value` is an object whose `key` is JSON `true`.
bool flag_field(const Json& value, std::string_view key);
// True when `value` is an object holding `key` with a value other than null.
bool present_field(const Json& value, std::string_view key);
// The `key` array of `value`, or none when `value` is not an object or the member not an array.
const Json* array_field(const Json& value, std::string_view key);

// {id, code, kind, required, unique} of one header object ("?" for a missing id or code).
Json header_summary(const Json& header);
// `header_summary` of every element of the sheet's `headers`, in order; empty when there are none.
std::vector<Json> header_summaries(const Json& sheet);

// The body of one new column: code, displayName (the code again), required, unique and, except
// for `auto`, the kind's `meta`. An absent kind is text.
Json new_header_body(const ColumnSpec& spec);
// The body of a sheet creation: name, headers, primaryKeyCode (the first spec's code), the
// trimmed description when one is given and not blank, and mutationPolicy "append_only" when
// `append_only`. `specs` must not be empty.
Json create_sheet_body(std::string_view name, const std::optional<std::string>& description,
                       const std::vector<ColumnSpec>& specs, bool append_only);

// "{n} column(s): {code kind} · {code kind} …".
std::string columns_line(const std::vector<Json>& summaries);
// "--set code=sample" for the first four summaries, then "…" when there are more.
std::string set_examples(const std::vector<Json>& summaries);

// A word (an id, a name) as placed into a command line a person copies: unchanged when it is
// ordinary or the "?" placeholder of a missing id, otherwise shell-quoted.
std::string hint_word(std::string_view word);

// The header ids of `codes` in the source sheet `sheet`, in the order of the codes.
platform::Result<std::vector<std::string>> resolve_header_ids(
    const Json& sheet, const std::vector<std::string>& codes);

}  // namespace quorvex::cli::commands
