/*
 * Turns each derive subcommand into a request on a workspace's derivations and prints the JSON
 * answer, some with a paragraph on standard error saying what it means for the user. `run` finds
 * the subcommand's type, `open` gives the client and workspace, `path_of` the address, and
 * `finish` does the printing. Files and options are read and checked before the request is posted,
 * so a bad one changes nothing on the server.
 */
#include "cli/commands/derive.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "cli/column_spec.hpp"
#include "cli/env.hpp"
#include "platform/fs_stream.hpp"
#include "platform/utf8.hpp"

namespace quorvex::cli::commands::derive {
namespace {

namespace g = grammar::derive;
using platform::Error;
using platform::Result;

// "read {}" over the file-system error; a prompt must also be UTF-8 text.
Result<std::string> read_file(const std::filesystem::path& path, bool text) {
  // `text` is set for prompts, which are sent as a JSON string and so must be UTF-8. Golden files
  // leave it off, since the JSON parser judges their bytes.
  auto bytes = platform::fs::read_whole_file(path);
  if (!bytes) {
    return std::unexpected(
        Error(fmt::format("read {}", path.string())).caused_by(bytes.error().message()));
  }
  if (text && !platform::is_valid_utf8(*bytes)) {
    return std::unexpected(Error(fmt::format("read {}", path.string()))
                               .caused_by("stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

// A file that cannot be read keeps its "read ..." error; only a parse failure gets the golden
// text, with the parser's message as cause.
Result<Json> read_golden(const std::filesystem::path& path) {
  std::string bytes = QX_TRY(read_file(path, false));
  auto parsed = parse_json(bytes);
  if (!parsed) {
    return std::unexpected(Error("parse golden file as JSON array").caused_by(parsed.error()));
  }
  return std::move(*parsed);
}

// The ids are percent-encoded because a `/` or `?` inside one would otherwise change the path.
std::string base(const std::string& ws) {
  return fmt::format("/v1/workspaces/{}/derivations", percent_encode(ws));
}

// `action` is inserted without encoding, so it may span segments: `pending-change/approve` on
// derivation `d1` in workspace `w1` gives
// `/v1/workspaces/w1/derivations/d1/pending-change/approve`. It must therefore be a fixed word
// from this code, not user input.
std::string path_of(const std::string& ws, const std::string& d, std::string_view action) {
  return fmt::format("{}/{}/{}", base(ws), percent_encode(d), action);
}

// Prints the answer, then the paragraph (when there is one) on standard error.
Result<void> finish(const Json& answer, const std::optional<std::string>& paragraph) {
  // The answer goes first, and if it cannot be written the paragraph is not printed either.
  QX_TRY_VOID(write_output(answer, std::nullopt));
  if (paragraph) print_err(*paragraph + "\n");
  return {};
}

struct Opened {
  ApiClient client;
  std::string ws;
};

// Fails when no workspace is set, which callers rely on to stop before they read files or build a
// path.
Result<Opened> open(const ConnArgs& conn) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  return Opened{std::move(client), std::move(ws)};
}

// Lets the paragraphs be built from an answer of any shape: one that is not an object, or lacks
// the key, gives null instead of an error, and the text then shows `null`.
Json member_or_null(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(key);
  return it == answer.end() ? Json(nullptr) : *it;
}

Result<void> create(const g::DeriveCreateArgs& a) {
  auto [client, ws] = QX_TRY(open(a.conn));
  std::string prompt = QX_TRY(read_file(a.prompt_file, true));
  Json golden = QX_TRY(read_golden(a.golden_file));
  Json columns = QX_TRY(parse_output_columns(a.columns));
  // An absent purpose is sent as an explicit null. `columns` and `golden` are moved into the body
  // and must not be used after it.
  Json body = {{"targetSheetId", a.target},
               {"sourceSheetId", a.source},
               {"name", a.name},
               {"purpose", a.purpose ? Json(*a.purpose) : Json(nullptr)},
               {"prompt", prompt},
               {"outputColumns", std::move(columns)},
               {"golden", std::move(golden)},
               {"draft", a.draft}};
  Json answer = QX_TRY(client.post(base(ws), body));
  std::optional<std::string> paragraph;
  // The paragraph follows the flag the user gave, not a field of the answer.
  if (a.draft) {
    paragraph =
        "DRAFTED, NOT OPEN — the line exists but hands out no work: you wrote the golden "
        "answers, so a person has to read them before they become the gate. Tell them to open "
        "the source table in the canvas, check each answer, and approve. There is no CLI command "
        "for that approval on purpose.";
  }
  return finish(answer, paragraph);
}

Result<void> update_goldens(const g::DeriveUpdateGoldensArgs& a) {
  auto [client, ws] = QX_TRY(open(a.conn));
  Json golden = QX_TRY(read_golden(a.golden_file));
  Json answer = QX_TRY(client.post(path_of(ws, a.derivation, "goldens"),
                                   Json{{"golden", std::move(golden)}, {"reason", a.reason}}));
  Json pending = member_or_null(answer, "pending");
  std::string paragraph;
  // Only a JSON `true` counts as held; a missing or differently typed `pending` leads to the
  // "replaced" text. The type test must come first, because `get<bool>` fails on other types.
  if (pending.is_boolean() && pending.get<bool>()) {
    paragraph = fmt::format(
        "HELD, NOT APPLIED — {} golden row(s) would now expect exactly what a recently rejected "
        "batch submitted, so the change is waiting on a human verdict. The goldens are unchanged. "
        "Fix the extraction instead, or ask for `quorvex derive pending approve {}`.",
        compact_json(member_or_null(answer, "flagged")), a.derivation);
  } else {
    paragraph =
        "goldens replaced — recipe bumped to a new version: every source row re-pends and "
        "executors must re-pull (a batch pulled against the old version reconciles as stale).";
  }
  return finish(answer, paragraph);
}

// Serves disable, enable and unlock, which differ only in the last path segment and in the
// paragraph that disable alone prints.
Result<void> rule_action(const g::DeriveReasonArgs& a, std::string_view action) {
  auto [client, ws] = QX_TRY(open(a.conn));
  Json answer = QX_TRY(client.post(path_of(ws, a.derivation, action), Json{{"reason", a.reason}}));
  std::optional<std::string> paragraph;
  if (action == "disable") {
    paragraph = fmt::format(
        "line disabled — pull and submit are refused until someone runs `quorvex derive enable "
        "{} --reason \"…\"`. Nothing was deleted.",
        a.derivation);
  }
  return finish(answer, paragraph);
}

}  // namespace

// Builds one object keyed by column code: `signal=a=b` becomes `{"signal": {"text": "a=b"}}`, as
// only the first `=` separates. An empty list is refused, so an override carries at least one
// cell.
Result<Json> parse_override_cells(const std::vector<std::string>& assignments) {
  if (assignments.empty()) {
    return std::unexpected(
        Error("at least one --set code=value is required — an override with no corrected cell has "
              "nothing to record"));
  }
  Json cells = Json::object();
  for (const std::string& a : assignments) {
    auto eq = a.find('=');
    if (eq == std::string::npos) {
      return std::unexpected(
          Error(fmt::format("--set expects code=value, got '{}' (e.g. --set signal=中性)", a)));
    }
    // Only the code is trimmed; the value keeps its spaces as typed. An argument such as ` =x` is
    // left with an empty code and refused below.
    std::string code = std::string(trim_white_space(std::string_view(a).substr(0, eq)));
    if (code.empty())
      return std::unexpected(Error(fmt::format("--set '{}': empty column code", a)));
    // A code given twice keeps its last value, and `signal=` sets an empty text.
    cells[code] = Json{{"text", a.substr(eq + 1)}};
  }
  return cells;
}

// Tests the command's types one after another and returns from the one that matches, so the code
// after the last test can assume a pending command. A new subcommand needs its own test above that
// point, or `std::get` throws.
Result<void> run(const g::DeriveCommand& command) {
  if (const auto* a = std::get_if<g::DeriveCreateArgs>(&command)) return create(*a);
  if (const auto* a = std::get_if<g::DeriveStatusArgs>(&command)) {
    auto [client, ws] = QX_TRY(open(a->conn));
    return finish(QX_TRY(client.get(path_of(ws, a->derivation, "status"))), std::nullopt);
  }
  if (const auto* a = std::get_if<g::DeriveResumeArgs>(&command)) {
    auto [client, ws] = QX_TRY(open(a->conn));
    return finish(
        QX_TRY(client.post(path_of(ws, a->derivation, "resume"), Json{{"reason", a->reason}})),
        std::nullopt);
  }
  if (const auto* a = std::get_if<g::DeriveUpdateGoldensArgs>(&command)) return update_goldens(*a);
  if (const auto* a = std::get_if<g::DeriveResultTableArgs>(&command)) {
    auto [client, ws] = QX_TRY(open(a->conn));
    return finish(
        QX_TRY(client.post(path_of(ws, a->derivation, "result-table"), Json{{"name", a->name}})),
        std::nullopt);
  }
  // Disable, enable and unlock carry the same arguments, so the type alone decides the action
  // word.
  if (const auto* a = std::get_if<g::Disable>(&command)) return rule_action(*a, "disable");
  if (const auto* a = std::get_if<g::Enable>(&command)) return rule_action(*a, "enable");
  if (const auto* a = std::get_if<g::Unlock>(&command)) return rule_action(*a, "unlock");
  if (const auto* a = std::get_if<g::DeriveReviseArgs>(&command)) {
    auto [client, ws] = QX_TRY(open(a->conn));
    std::string prompt = QX_TRY(read_file(a->prompt_file, true));
    Json answer = QX_TRY(client.post(path_of(ws, a->derivation, "revise"),
                                     Json{{"prompt", prompt}, {"reason", a->reason}}));
    // The version comes from the server's answer: a `version` of 3 reads "v3".
    return finish(answer, fmt::format("standard revised — recipe is now v{}: every source row "
                                      "re-pends and the old prompt hash no longer authenticates a "
                                      "submission.",
                                      compact_json(member_or_null(answer, "version"))));
  }
  if (const auto* a = std::get_if<g::DeriveOverrideArgs>(&command)) {
    auto [client, ws] = QX_TRY(open(a->conn));
    // The assignments are parsed before the post, so one malformed `--set` stops the whole
    // override rather than sending the cells before it.
    Json cells = QX_TRY(parse_override_cells(a->set));
    Json answer = QX_TRY(client.post(
        path_of(ws, a->derivation, "override"),
        Json{{"sourceEntryId", a->row}, {"cells", std::move(cells)}, {"reason", a->reason}}));
    return finish(answer,
                  std::string("recorded as human_override — the original acceptance record is "
                              "untouched. If this is a rule rather than a one-off, adopt it as a "
                              "golden row."));
  }
  const auto& pending = std::get<g::DerivePendingCommand>(command);
  // The cast gives both branches a common type; without it the conditional would join two
  // different types. `a` refers into `command`, which outlives this call.
  const g::DerivePendingArgs& a =
      std::holds_alternative<g::Approve>(pending)
          ? static_cast<const g::DerivePendingArgs&>(std::get<g::Approve>(pending))
          : std::get<g::Reject>(pending);
  std::string_view verdict = std::holds_alternative<g::Approve>(pending) ? "approve" : "reject";
  auto [client, ws] = QX_TRY(open(a.conn));
  // A missing reason is sent as an empty string, so the member is present in the body either way.
  Json answer =
      QX_TRY(client.post(path_of(ws, a.derivation, fmt::format("pending-change/{}", verdict)),
                         Json{{"reason", a.reason.value_or("")}}));
  return finish(answer, std::nullopt);
}

}  // namespace quorvex::cli::commands::derive
