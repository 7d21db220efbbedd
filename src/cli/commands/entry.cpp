#include "cli/commands/entry.hpp"

#include <fmt/format.h>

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

  auto items = answer.root().find("items");
  if (!items || !items->is_array() || items->empty()) {
    print_out("(no rows)\n");
    return {};
  }
  // Rows are rendered one at a time from the answer's text and printed in pieces, so memory
  // follows the answer's size.
  std::string out;
  platform::for_each_element(*items, [&](const platform::JsonView& row) {
    // One printed line is one row: server text may not break it or drive the terminal.
    std::string id = "?";
    if (auto found = row.find("id"); found && found->is_string()) {
      id = std::move(found->value().get_ref<std::string&>());
    }
    out += terminal_safe_line(id);
    out.push_back('\t');
    if (auto values = row.find("values"); values && values->is_object()) {
      bool first = true;
      for (const platform::JsonMember& member : values->members()) {
        if (!first) out += "  ";
        first = false;
        auto code = columns.code_by_header.find(member.name);
        const std::string& name = code != columns.code_by_header.end() ? code->second : member.name;
        out += terminal_safe_line(name);
        out.push_back('=');
        Json cell = member.value.value();
        out += terminal_safe_line(render_cell(cell));
        platform::release_json(cell);
      }
    }
    out.push_back('\n');
    if (out.size() >= std::size_t{1} << 16) {
      print_out(out);
      out.clear();
    }
  });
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
