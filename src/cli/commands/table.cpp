/*
 * Turns one parsed table subcommand into requests against the sheets API and a printed answer. The
 * variant's active type picks the handler, which opens a client and workspace, builds its path
 * from them, sends its request and prints. Listing and schema print tab-separated text, with
 * server strings passed through terminal_safe_line, while describe hands a JSON object to
 * write_output. A failed request returns its error at once, before any result is printed.
 */
#include "cli/commands/table.hpp"

#include <fmt/format.h>

#include "cli/commands/table_json.hpp"
#include "cli/env.hpp"
#include "cli/sheet_schema.hpp"
#include "cli/terminal_text.hpp"

namespace quorvex::cli::commands::table {

using platform::Result;

namespace {

// A server text on a human-readable line.
std::string safe_field(const Json& value, std::string_view key, std::string_view fallback) {
  return terminal_safe_line(string_field(value, key, fallback));
}

// Returns a copy, so the result can outlive the answer it came from. A missing key, an explicit
// null and a value that is not an object all come back as null.
Json member_or_null(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? Json(nullptr) : *it;
}

}  // namespace

Result<Opened> open_workspace(const ConnArgs& conn) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  return Opened{std::move(client), std::move(ws)};
}

std::string sheets_path(std::string_view ws) {
  return fmt::format("/v1/workspaces/{}/sheets", percent_encode(ws));
}

// The workspace arrives already encoded from sheets_path; encoding here covers the sheet id alone,
// so the slashes between segments stay intact.
std::string sheet_path(std::string_view ws, std::string_view sid) {
  return fmt::format("{}/{}", sheets_path(ws), percent_encode(sid));
}

Result<void> run(const g::TableCommand& command) {
  return std::visit(
      [](const auto& args) -> Result<void> {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, g::ListArgs>) {
          return list(args);
        } else if constexpr (std::is_same_v<T, g::SchemaArgs>) {
          return schema(args);
        } else if constexpr (std::is_same_v<T, g::CreateArgs>) {
          return create(args);
        } else if constexpr (std::is_same_v<T, g::DescribeArgs>) {
          return describe(args);
        } else if constexpr (std::is_same_v<T, g::AddColumnArgs>) {
          return add_column(args);
        } else if constexpr (std::is_same_v<T, g::DedupeArgs>) {
          return dedupe(args);
        } else if constexpr (std::is_same_v<T, g::DeleteArgs>) {
          return remove(args);
        } else {
          // Keeps the last branch honest: a new alternative without a branch of its own stops
          // compilation here instead of being run as a restore.
          static_assert(std::is_same_v<T, g::RestoreArgs>);
          return restore(args);
        }
      },
      static_cast<const g::TableCommand::variant&>(command));
}

Result<void> list(const g::ListArgs& args) {
  Opened o = QX_TRY(open_workspace(args.conn));
  Json answer = QX_TRY(o.client.get(sheets_path(o.ws)));
  const Json* items = array_field(answer, "items");
  // An answer without an items array is treated like an empty list and still counts as success.
  if (items == nullptr || items->empty()) {
    print_out("(no sheets)\n");
    return {};
  }
  std::string out;
  for (const Json& item : *items) {
    std::string id = safe_field(item, "id", "?");
    std::string name = safe_field(item, "name", "");
    // Views are enough because the tags are string literals. A sheet with both gets a third field
    // of [recycle-bin,internal]; one with neither has no third field.
    std::vector<std::string_view> tags;
    if (present_field(item, "deletedAt")) tags.push_back("recycle-bin");
    if (flag_field(item, "internal")) tags.push_back("internal");
    if (tags.empty()) {
      out += fmt::format("{}\t{}\n", id, name);
    } else {
      out += fmt::format("{}\t{}\t[{}]\n", id, name, fmt::join(tags, ","));
    }
  }
  print_out(out);
  return {};
}

Result<void> schema(const g::SchemaArgs& args) {
  Opened o = QX_TRY(open_workspace(args.conn));
  Json sheet = QX_TRY(o.client.get(sheet_path(o.ws, args.sid)));
  std::string out = fmt::format("sheet {} ({})\n", args.sid, safe_field(sheet, "name", ""));
  std::string description_text = string_field(sheet, "description", "");
  // The view points into description_text, which therefore has to stay a named local until the
  // line is built.
  std::string_view description = trim_white_space(description_text);
  if (!description.empty()) {
    out += fmt::format("  description: {}\n", terminal_safe_line(description));
  } else {
    out +=
        "  description: (none — a raw table's description is the crawl brief the collect "
        "instruction hands you; empty means nobody wrote one)\n";
  }
  out += "  code\tid\ttype\tname\n";
  const Json* headers = array_field(sheet, "headers");
  if (headers == nullptr || headers->empty()) {
    out += "(no headers)\n";
  } else {
    for (const Json& header : *headers) {
      // header_summary sets required and unique as booleans whatever the header looks like, so the
      // typed reads below do not throw on a malformed one.
      Json summary = header_summary(header);
      std::vector<std::string_view> flags;
      if (summary["required"].get<bool>()) flags.push_back("required");
      if (summary["unique"].get<bool>()) flags.push_back("unique");
      out += fmt::format(
          "  {}\t{}\t{}\t{}{}\n", safe_field(header, "code", "?"), safe_field(header, "id", "?"),
          terminal_safe_line(summary["kind"].get<std::string>()),
          safe_field(header, "displayName", ""),
          flags.empty() ? std::string() : fmt::format(" [{}]", fmt::join(flags, ",")));
    }
  }
  print_out(out);
  return {};
}

Result<void> describe(const g::DescribeArgs& args) {
  Opened o = QX_TRY(open_workspace(args.conn));
  std::string path = sheet_path(o.ws, args.sid);
  Json result = {{"sheetId", args.sid}};
  if (args.brief || args.clear) {
    // Null is what clears the description, so --clear and a brief of blanks send the same request.
    // If both are set, a non-blank brief wins.
    Json description = nullptr;
    if (args.brief) {
      std::string_view trimmed = trim_white_space(*args.brief);
      if (!trimmed.empty()) description = std::string(trimmed);
    }
    Json answer = QX_TRY(o.client.patch(path, Json{{"description", description}}));
    // The message follows what the server answered, not what was asked for. It must be built
    // before now is moved into the result below.
    Json now = member_or_null(answer, "description");
    result["name"] = string_field(answer, "name", "");
    result["message"] =
        now.is_string()
            ? fmt::format("brief set — the collect instruction now hands the agent: {}",
                          now.get<std::string>())
            : std::string("brief cleared — collection rounds on this table now start with none");
    result["description"] = std::move(now);
  } else {
    Json answer = QX_TRY(o.client.get(path));
    result["name"] = string_field(answer, "name", "");
    result["description"] = member_or_null(answer, "description");
    result["next"] =
        fmt::format("quorvex table describe {} \"what to crawl and where from\"  # set it",
                    hint_word(args.sid));
  }
  return write_output(result, std::nullopt);
}

}  // namespace quorvex::cli::commands::table
