// A sheet's columns as a client sees them: column code ↔ header id and the column's kind, read
// once per command from the server's sheet answer. Used by the row commands that name columns by
// code (`entry create|update|query`).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "cli/api_client.hpp"

namespace quorvex::cli {

struct SheetColumns {
  // column code → (header id, column kind), in ascending byte order of the code.
  std::map<std::string, std::pair<std::string, std::string>> by_code;
  // header id → column code.
  std::map<std::string, std::string> code_by_header;
};

// The kind name of a header's `meta`: a string is the kind itself, a non-empty object names it
// by its smallest key (the variant of an externally tagged kind such as {"number": {...}}), and
// anything else, a missing `meta` included (`meta` null), is "text".
std::string meta_kind(const Json* meta);

// Reads the columns out of a sheet answer: anything that is not an object with a `headers`
// array gives two empty maps; malformed header elements are skipped.
SheetColumns sheet_columns_from_answer(const Json& answer);

// GET /v1/workspaces/{ws}/sheets/{sid}; a failure carries the context
// "fetch schema for sheet {sid}" (the id as typed).
platform::Result<SheetColumns> fetch_sheet_schema(const ApiClient& client, std::string_view ws,
                                                  std::string_view sid);

}  // namespace quorvex::cli
