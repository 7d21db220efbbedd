/*
 * Reads a sheet's columns from the server's answer into two maps, one from code to header id and
 * kind, the other from header id back to code. fetch_sheet_schema gets the answer and leaves the
 * reading to sheet_columns_from_answer, which asks meta_kind for each kind. An error comes only
 * from client.get; an answer of another shape gives empty maps.
 */
#include "cli/sheet_schema.hpp"

#include <fmt/format.h>

namespace quorvex::cli {

std::string meta_kind(const Json* meta) {
  if (meta == nullptr) return "text";
  if (meta->is_string()) return meta->get<std::string>();
  // The JSON object keeps its keys in byte order, so the first is the smallest.
  if (meta->is_object() && !meta->empty()) return meta->begin().key();
  return "text";
}

SheetColumns sheet_columns_from_answer(const Json& answer) {
  SheetColumns columns;
  if (!answer.is_object()) return columns;
  auto headers = answer.find("headers");
  if (headers == answer.end() || !headers->is_array()) return columns;
  for (const Json& header : *headers) {
    if (!header.is_object()) continue;
    auto id = header.find("id");
    auto code = header.find("code");
    if (id == header.end() || !id->is_string() || code == header.end() || !code->is_string()) {
      continue;
    }
    std::string id_text = id->get<std::string>();
    std::string code_text = code->get<std::string>();
    auto meta = header.find("meta");
    // When two headers share a code, the later one replaces the earlier here, while code_by_header
    // keeps an entry for each distinct id.
    columns.by_code[code_text] = {id_text, meta_kind(meta == header.end() ? nullptr : &*meta)};
    columns.code_by_header[id_text] = code_text;
  }
  return columns;
}

platform::Result<SheetColumns> fetch_sheet_schema(const ApiClient& client, std::string_view ws,
                                                  std::string_view sid) {
  auto answer = client.get(
      fmt::format("/v1/workspaces/{}/sheets/{}", percent_encode(ws), percent_encode(sid)));
  if (!answer) {
    return std::unexpected(
        std::move(answer).error().context(fmt::format("fetch schema for sheet {}", sid)));
  }
  return sheet_columns_from_answer(*answer);
}

}  // namespace quorvex::cli
