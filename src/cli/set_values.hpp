// Typed cell values from `--set code=value` texts: each code is resolved against the sheet's
// columns and its text converted by the column's kind into the API's JSON form of a cell.
// Pure: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/api_client.hpp"
#include "cli/sheet_schema.hpp"
#include "platform/error.hpp"

namespace quorvex::cli {

using ColumnsByCode = decltype(SheetColumns::by_code);

// "unknown column '{code}' (not in sheet schema). Known: {every code in byte order, ", "}".
std::string unknown_column_error(std::string_view code, const ColumnsByCode& by_code);

// The values map {header id: cell JSON} of `assignments`, in order (a later assignment to the
// same column wins). The first failure ends the call.
platform::Result<Json> parse_set_assignments(const std::vector<std::string>& assignments,
                                             const ColumnsByCode& by_code);

// The cell JSON of one value text for a column of `kind` ("bool", "checkbox", "date", "json",
// "number"; anything else is text). Fails only for dates and JSON; the error is the reason alone
// (the caller adds which assignment it was).
platform::Result<Json> convert_set_value(std::string_view kind, std::string_view value);

// A date text as microseconds since 1970-01-01T00:00:00 UTC, or none. The text is trimmed of
// white space, then read, in this order, as an RFC 3339 date-time with its zone, as
// "Y-M-DTh:m:s", "Y-M-D h:m:s", "Y-M-DTh:m" and "Y-M-D". Times without a zone are UTC: the
// process's time zone never changes the result.
std::optional<std::int64_t> read_set_date(std::string_view text);

}  // namespace quorvex::cli
