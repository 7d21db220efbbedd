/*
 * Creates and updates single rows of a sheet through the server's HTTP API. Both commands refuse
 * an empty assignment list before any request, then resolve the workspace and fetch the sheet's
 * columns, which the code=value pairs are parsed against. An update also reads the row first,
 * because its PATCH carries the revision it saw as expectedRevision.
 */
#include "cli/commands/entry_write.hpp"

#include <fmt/format.h>

#include <limits>

#include "cli/set_values.hpp"
#include "cli/sheet_schema.hpp"
#include "cli/terminal_text.hpp"
#include "platform/json.hpp"

namespace quorvex::cli::commands::entry {

using platform::Error;
using platform::Result;

namespace {

// Each id is encoded on its own before joining, so the slashes of the path itself are left alone.
std::string entries_path(std::string_view ws, std::string_view sid) {
  return fmt::format("/v1/workspaces/{}/sheets/{}/entries", percent_encode(ws),
                     percent_encode(sid));
}

}  // namespace

// A non-object, an absent member and an unusable value all give none; a caller that must tell them
// apart has to look at the entry again, as update does.
std::optional<std::uint64_t> revision_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("revision");
  if (it == entry.end()) return std::nullopt;
  return platform::json_uint64(*it);
}

Result<void> create(const grammar::entry::CreateArgs& args) {
  if (args.set.empty()) return std::unexpected(Error("create needs at least one --set code=value"));
  ApiClient client = QX_TRY(ApiClient::from_args(args.conn));
  std::string ws = QX_TRY(client.require_workspace());
  SheetColumns columns = QX_TRY(fetch_sheet_schema(client, ws, args.sid));
  Json values = QX_TRY(parse_set_assignments(args.set, columns.by_code));
  Json answer = QX_TRY(client.post(entries_path(ws, args.sid), Json{{"values", values}}));
  // The id is server text, so it is made fit for one terminal line before printing.
  print_out(fmt::format("created entry {}\n", terminal_safe_line(string_field(answer, "id", "?"))));
  return {};
}

Result<void> update(const grammar::entry::UpdateArgs& args) {
  if (args.set.empty()) return std::unexpected(Error("update needs at least one --set code=value"));
  ApiClient client = QX_TRY(ApiClient::from_args(args.conn));
  std::string ws = QX_TRY(client.require_workspace());
  SheetColumns columns = QX_TRY(fetch_sheet_schema(client, ws, args.sid));
  std::string path = entries_path(ws, args.sid) + "/" + percent_encode(args.eid);
  // Read before the assignments are parsed, so a failed read is reported ahead of a bad --set
  // value.
  Json current = QX_TRY(client.get(path));
  std::optional<std::uint64_t> revision = revision_of(current);
  if (!revision) {
    // A number that is there but no count (2^64, 3.0, -1) is named as the server wrote it.
    if (current.is_object()) {
      auto it = current.find("revision");
      if (it != current.end() && platform::is_json_number(*it)) {
        return std::unexpected(Error(
            fmt::format("revision {} is not a 64-bit count", platform::write_json_compact(*it))));
      }
    }
    return std::unexpected(Error("current entry is missing a numeric `revision`"));
  }
  Json values = QX_TRY(parse_set_assignments(args.set, columns.by_code));
  // A row read at revision 7 is sent with expectedRevision 7; if the answer has no usable
  // revision, the line printed says 8.
  Json answer =
      QX_TRY(client.patch(path, Json{{"expectedRevision", *revision}, {"values", values}}));
  // Without a revision in the answer, the write made the next one; it cannot pass the maximum.
  std::uint64_t shown = revision_of(answer).value_or(
      *revision == std::numeric_limits<std::uint64_t>::max() ? *revision : *revision + 1);
  print_out(fmt::format("updated entry {} (revision {})\n", args.eid, shown));
  return {};
}

}  // namespace quorvex::cli::commands::entry
