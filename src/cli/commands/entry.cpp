#include "cli/commands/entry.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/render_cell.hpp"
#include "cli/sheet_schema.hpp"
#include "cli/terminal_text.hpp"

namespace quorvex::cli::commands::entry {

platform::Result<void> query(const ConnArgs& conn, const std::string& sid,
                             std::optional<std::uint64_t> limit) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  SheetColumns columns = QX_TRY(fetch_sheet_schema(client, ws, sid));
  std::string path =
      fmt::format("/v1/workspaces/{}/sheets/{}/entries", percent_encode(ws), percent_encode(sid));
  if (limit) path += fmt::format("?limit={}", *limit);
  Json answer = QX_TRY(client.get(path));

  const Json* items = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("items");
    if (it != answer.end() && it->is_array() && !it->empty()) items = &*it;
  }
  if (items == nullptr) {
    print_out("(no rows)\n");
    return {};
  }
  std::string out;
  for (const Json& row : *items) {
    // One printed line is one row: server text may not break it or drive the terminal.
    std::string line = terminal_safe_line(string_field(row, "id", "?"));
    line.push_back('\t');
    const Json* values = nullptr;
    if (row.is_object()) {
      auto it = row.find("values");
      if (it != row.end() && it->is_object()) values = &*it;
    }
    if (values != nullptr) {
      bool first = true;
      for (const auto& [header, cell] : values->items()) {
        if (!first) line += "  ";
        first = false;
        auto code = columns.code_by_header.find(header);
        const std::string& name = code != columns.code_by_header.end() ? code->second : header;
        line += terminal_safe_line(name);
        line.push_back('=');
        line += terminal_safe_line(render_cell(cell));
      }
    }
    line.push_back('\n');
    out += line;
  }
  print_out(out);
  return {};
}

platform::Result<void> remove(const ConnArgs& conn, const std::string& sid,
                              const std::string& eid) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  QX_TRY_VOID(client.del(fmt::format("/v1/workspaces/{}/sheets/{}/entries/{}", percent_encode(ws),
                                     percent_encode(sid), percent_encode(eid))));
  print_out(fmt::format("deleted entry {}\n", eid));
  return {};
}

}  // namespace quorvex::cli::commands::entry
