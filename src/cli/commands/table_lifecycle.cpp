// `table dedupe`, `table delete` and `table restore`: whole-sheet operations.
#include <fmt/format.h>

#include "cli/commands/table.hpp"
#include "cli/commands/table_json.hpp"
#include "cli/terminal_text.hpp"
#include "platform/json.hpp"

namespace quorvex::cli::commands::table {

using platform::Error;
using platform::Result;

Result<void> dedupe(const g::DedupeArgs& args) {
  if (args.on.empty())
    return std::unexpected(Error("dedupe needs --on with at least one column code"));
  Opened o = QX_TRY(open_workspace(args.conn));
  // The request takes header ids while the user gives codes, so the source sheet is read first to
  // translate them. An unknown code in either list ends the command before the new sheet is
  // requested.
  Json source = QX_TRY(o.client.get(sheet_path(o.ws, args.source)));
  std::vector<std::string> on_ids = QX_TRY(resolve_header_ids(source, args.on));
  // Binds to one of the two argument lists without copying. With --on email and no projection,
  // both id lists hold the id of email alone.
  const std::vector<std::string>& projected = args.project.empty() ? args.on : args.project;
  std::vector<std::string> project_ids = QX_TRY(resolve_header_ids(source, projected));
  Json body = {{"name", args.name},
               {"sourceSheetId", args.source},
               {"onHeaderIds", on_ids},
               {"projectHeaderIds", project_ids}};
  Json answer = QX_TRY(o.client.post(sheets_path(o.ws) + "/dedupe", body));
  print_out(fmt::format("created dedupe sheet {} ({}) — distinct over [{}]\n",
                        terminal_safe_line(string_field(answer, "id", "?")), args.name,
                        fmt::join(args.on, ",")));
  return {};
}

// Deletes in two stages: a live sheet goes to the recycle bin, and a binned one can be purged with
// --hard. The sheet's state is read first because it decides which of the requests below is
// allowed.
Result<void> remove(const g::DeleteArgs& args) {
  Opened o = QX_TRY(open_workspace(args.conn));
  std::string path = sheet_path(o.ws, args.sid);
  auto sheet = o.client.get(path);
  if (!sheet) {
    return std::unexpected(std::move(sheet).error().context(
        fmt::format("read sheet {} before deleting it", args.sid)));
  }
  std::string name = string_field(*sheet, "name", "");
  bool binned = present_field(*sheet, "deletedAt");
  std::string sid_hint = hint_word(args.sid);
  Json result = {{"sheetId", args.sid}, {"name", name}};

  if (args.hard) {
    // Checked before --confirm is looked at, so a live sheet is refused in preview mode too.
    if (!binned) {
      return std::unexpected(Error(fmt::format(
          "sheet {} ({}) is live — only a table already in the recycle bin can be purged. "
          "Soft-delete it first:\n  quorvex table delete {}\nthen re-run with --hard --confirm.",
          args.sid, terminal_safe_line(name), sid_hint)));
    }
    // The count only informs the message; a failure to read it is not worth stopping for.
    Json rows = nullptr;
    // One entry is requested since just the total is wanted. rows stays null when the request
    // fails, the answer has no total, or json_uint64 yields no number for it.
    if (auto page = o.client.get(path + "/entries?limit=1")) {
      if (page->is_object()) {
        auto total = page->find("total");
        if (total != page->end()) {
          if (auto n = platform::json_uint64(*total)) rows = *n;
        }
      }
    }
    // The JSON result keeps null for an unknown count while the message spells it out; a known
    // count of 0 stays 0 in both.
    std::string rows_text =
        rows.is_null() ? "an unknown number of" : std::to_string(rows.get<std::uint64_t>());
    result["mode"] = "hard";
    // The count above has to come from before the purge, as the rows are gone afterwards. Without
    // --confirm the purge request is not sent and the same count describes what would be lost.
    if (args.confirm) {
      auto purged = o.client.post(path + "/purge", Json::object());
      if (!purged) {
        return std::unexpected(
            std::move(purged).error().context(fmt::format("purge sheet {}", args.sid)));
      }
      result["deleted"] = true;
      result["destroyedRows"] = rows;
      result["message"] = fmt::format("sheet {} ({}) permanently deleted along with {} row(s)",
                                      args.sid, name, rows_text);
    } else {
      result["deleted"] = false;
      result["wouldDestroyRows"] = rows;
      result["message"] = fmt::format(
          "preview only — nothing was destroyed. Purging {} ({}) would permanently delete the "
          "table and {} row(s); there is no restore afterwards",
          args.sid, name, rows_text);
      result["next"] = fmt::format(
          "quorvex table delete {} --hard --confirm  # destroy it · quorvex table restore {}  # "
          "keep it instead",
          sid_hint, sid_hint);
    }
    // Ends the --hard path here, so it never falls through to the soft delete below.
    return write_output(result, std::nullopt);
  }

  // Repeating a soft delete succeeds without sending a delete request, so the command can be
  // re-run without harm.
  if (binned) {
    result["message"] =
        fmt::format("sheet {} ({}) was already in the recycle bin — nothing to do", args.sid, name);
  } else {
    auto deleted = o.client.del(path);
    if (!deleted) {
      return std::unexpected(std::move(deleted).error().context(fmt::format(
          "soft-delete sheet {}. A sheet that other derived sheets are built from cannot be "
          "deleted — delete those first (the error names them).",
          args.sid)));
    }
    result["message"] = fmt::format(
        "sheet {} ({}) moved to the recycle bin — rows are kept and it no longer counts against "
        "the workspace's sheet quota",
        args.sid, name);
  }
  // Shared by both soft outcomes: deleted is true even when this run found the sheet already
  // binned.
  result["deleted"] = true;
  result["mode"] = "soft";
  result["next"] = fmt::format(
      "quorvex table restore {}  # undo · quorvex table delete {} --hard --confirm  # destroy it "
      "for good",
      sid_hint, sid_hint);
  return write_output(result, std::nullopt);
}

Result<void> restore(const g::RestoreArgs& args) {
  Opened o = QX_TRY(open_workspace(args.conn));
  // No read comes first, unlike in remove: whether the sheet can be restored is left to the server
  // to judge.
  auto answer = o.client.post(sheet_path(o.ws, args.sid) + "/restore", Json::object());
  if (!answer) {
    return std::unexpected(std::move(answer).error().context(fmt::format(
        "restore sheet {}. Restoring puts the table back on the sheet quota, so a workspace "
        "already at its cap refuses until a slot is freed (quorvex table delete <other sid>).",
        args.sid)));
  }
  // Read from the answer, since the sheet is identified by its id alone in the arguments used
  // here; a missing name becomes an empty string.
  std::string name = string_field(*answer, "name", "");
  Json result = {
      {"sheetId", args.sid},
      {"name", name},
      {"restored", true},
      {"message", fmt::format("sheet {} ({}) is back out of the recycle bin and counts against the "
                              "workspace's sheet quota again",
                              args.sid, name)},
      {"next", fmt::format("quorvex table schema {}  # confirm the columns survived",
                           hint_word(args.sid))}};
  return write_output(result, std::nullopt);
}

}  // namespace quorvex::cli::commands::table
