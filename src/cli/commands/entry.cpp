#include "cli/commands/entry.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/api_client.hpp"
#include "cli/json_answer.hpp"
#include "cli/render_cell.hpp"
#include "cli/sheet_schema.hpp"
#include "cli/terminal_text.hpp"
#include "platform/json.hpp"
#include "platform/json_view.hpp"

namespace quorvex::cli::commands::entry {

platform::Result<void> query(const ConnArgs& conn, const std::string& sid,
                             std::optional<std::uint64_t> limit) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  SheetColumns columns = QX_TRY(fetch_sheet_schema(client, ws, sid));
  std::string path =
      fmt::format("/v1/workspaces/{}/sheets/{}/entries", percent_encode(ws), percent_encode(sid));
  if (limit) path += fmt::format("?limit={}", *limit);
  JsonAnswer answer = QX_TRY(fetch_json_answer(client, "GET", path, nullptr));
  // No member name longer than the longest header id can name a column: such a name is printed
  // from the answer's text, never copied.
  std::size_t longest_header = 0;
  for (const auto& [header, code] : columns.code_by_header) {
    longest_header = std::max(longest_header, header.size());
  }

  auto items = answer.root().find("items");
  if (!items || !items->is_array() || items->empty()) {
    print_out("(no rows)\n");
    return {};
  }
  // Rows are written as they are read from the answer's text, cell by cell and in pieces, so that
  // memory follows the answer's size whatever its shape. One printed line is one row: server text
  // may not break it or drive the terminal.
  RowLines lines([](std::string_view piece) { print_out(piece); });
  platform::for_each_element(*items, [&](const platform::JsonView& row) {
    if (auto found = row.find("id"); found && found->is_string()) {
      lines.string(*found);
    } else {
      lines.text("?");
    }
    lines.separator("\t");
    if (auto values = row.find("values")) {
      bool first = true;
      platform::for_each_member(
          *values, [&](const platform::JsonView& header, const platform::JsonView& cell) {
            if (!first) lines.separator("  ");
            first = false;
            auto id = header.string_value(longest_header);
            auto code = id ? columns.code_by_header.find(*id) : columns.code_by_header.end();
            if (code != columns.code_by_header.end()) {
              lines.text(code->second);
            } else {
              lines.string(header);
            }
            lines.separator("=");
            lines.cell(cell);
          });
    }
    lines.end_line();
  });
  lines.flush();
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
