// `table create` and `table add-column`: new sheets and new columns from column specs.
#include <fmt/format.h>

#include "cli/commands/table.hpp"
#include "cli/commands/table_json.hpp"
#include "cli/terminal_text.hpp"

namespace quorvex::cli::commands::table {

using platform::Error;
using platform::Result;

namespace {

std::string no_columns(std::string_view command) {
  return fmt::format(
      "{} needs at least one column: --columns \"code[:kind][:modifier…],…\" (kinds: {})", command,
      kSupportedColumnKinds);
}

// The code of the header named by the sheet's `primaryKeyHeaderId`, or "?".
std::string primary_key_code(const Json& sheet) {
  // An absent key id reads as an empty string. Headers are compared on their real id member,
  // without the "?" fallback, so a header lacking an id is never mistaken for the key.
  std::string pk_id = string_field(sheet, "primaryKeyHeaderId", "");
  const Json* headers = array_field(sheet, "headers");
  if (headers == nullptr) return "?";
  for (const Json& header : *headers) {
    if (!header.is_object()) continue;
    auto id = header.find("id");
    if (id != header.end() && id->is_string() && id->get<std::string>() == pk_id) {
      return string_field(header, "code", "?");
    }
  }
  return "?";
}

std::string joined_codes(const std::vector<Json>& summaries) {
  std::string out;
  for (const Json& summary : summaries) {
    if (!out.empty()) out += ", ";
    out += string_field(summary, "code", "?");
  }
  return out;
}

}  // namespace

Result<void> create(const g::CreateArgs& args) {
  // Refused before any request is made; create_sheet_body also relies on a first spec, which
  // becomes the primary key.
  if (args.columns.empty()) return std::unexpected(Error(no_columns("create")));
  // Specs are parsed before the client is opened, so a mistake in --columns ends the command with
  // nothing sent.
  std::vector<ColumnSpec> specs = QX_TRY(parse_columns_list(args.columns));
  Opened o = QX_TRY(open_workspace(args.conn));
  Json body = create_sheet_body(args.name, args.description, specs, args.append_only);
  Json sheet = QX_TRY(o.client.post(sheets_path(o.ws), body));

  std::string id = string_field(sheet, "id", "?");
  // Built from the server's answer, so the printed columns and the --set examples show what was
  // created, not what was requested. The name and the append_only policy are echoed from the
  // arguments.
  std::vector<Json> summaries = header_summaries(sheet);
  Json result = {
      {"sheetId", id},
      {"name", args.name},
      {"primaryKeyCode", primary_key_code(sheet)},
      {"columns", summaries},
      {"message",
       fmt::format("created sheet {} ({}) · {}", id, args.name, columns_line(summaries))},
      {"next", fmt::format("quorvex entry create {} {}  # write a row · quorvex table add-column "
                           "{} --columns \"code:kind\" to add more",
                           hint_word(id), set_examples(summaries), hint_word(id))}};
  if (args.append_only) result["mutationPolicy"] = "append_only";
  return write_output(result, std::nullopt);
}

// Adds columns with one request per spec, so the command is not atomic: a refusal midway leaves
// the earlier columns in place. Codes are therefore checked against the current schema first, and
// a later failure reports which specs remain.
Result<void> add_column(const g::AddColumnArgs& args) {
  if (args.columns.empty()) return std::unexpected(Error(no_columns("add-column")));
  std::vector<ColumnSpec> specs = QX_TRY(parse_columns_list(args.columns));
  Opened o = QX_TRY(open_workspace(args.conn));
  std::string path = sheet_path(o.ws, args.sid);
  auto current = o.client.get(path);
  if (!current) {
    return std::unexpected(std::move(current).error().context(
        fmt::format("read the current schema of sheet {}", args.sid)));
  }

  std::vector<Json> existing = header_summaries(*current);
  std::vector<std::string> clashes;
  // Collects all clashes before reporting, so one run names them together. The break keeps a code
  // from being listed twice when the sheet holds several headers with it.
  for (const ColumnSpec& spec : specs) {
    for (const Json& summary : existing) {
      if (string_field(summary, "code", "?") == spec.code) {
        clashes.push_back(spec.code);
        break;
      }
    }
  }
  // Returning here, ahead of the first POST, is what makes the message's claim that nothing was
  // written true.
  if (!clashes.empty()) {
    return std::unexpected(Error(fmt::format(
        "sheet {} already has column(s) {} — a code exists once per table. Drop them from "
        "--columns (nothing was written, so re-run with the rest), or pick different codes. "
        "`quorvex table schema {}` lists what is there.",
        args.sid, fmt::join(clashes, ", "), hint_word(args.sid))));
  }

  std::vector<Json> landed;
  for (size_t i = 0; i < specs.size(); ++i) {
    auto answer = o.client.post(path + "/headers", new_header_body(specs[i]));
    if (answer) {
      landed.push_back(header_summary(*answer));
      continue;
    }
    // With nothing landed there is no partial result to explain, so the server's error passes
    // through without re-run advice.
    if (landed.empty()) return std::unexpected(std::move(answer).error());
    // Codes are unique within the list, so what is left starts at the refused spec.
    std::vector<std::string> rest;
    // For specs a, b, c with b refused, i is 1: landed holds a, and rest holds b and c rendered
    // back into --columns syntax for the suggested command.
    for (size_t j = i; j < specs.size(); ++j) rest.push_back(render_column_spec(specs[j]));
    return std::unexpected(Error(fmt::format(
        "column '{}' was rejected after {} already landed on {} ({}). Do NOT re-run this command "
        "as-is — the columns that landed would collide. Fix the spec and re-run with only what is "
        "left:\n  quorvex table add-column {} --columns \"{}\"\n\ncause: {}",
        specs[i].code, landed.size(), args.sid, terminal_safe_line(joined_codes(landed)),
        hint_word(args.sid), fmt::join(rest, ","), answer.error().message())));
  }

  // Reached once every spec has been accepted, so landed has one summary per spec, in the order
  // given.
  Json result = {
      {"sheetId", args.sid},
      {"added", landed},
      {"message", fmt::format("added {} to {}", columns_line(landed), args.sid)},
      {"next", fmt::format("quorvex table schema {}  # confirm the codes + types, then "
                           "quorvex entry create {} {}",
                           hint_word(args.sid), hint_word(args.sid), set_examples(landed))}};
  return write_output(result, std::nullopt);
}

}  // namespace quorvex::cli::commands::table
