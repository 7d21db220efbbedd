/*
 * Creates a pair of sheets over the API, raw first and clean second, and tells the user how to go
 * on. The column lists are checked and parsed before a connection is opened, so bad input creates
 * nothing. The two ids the server returns then feed the step list and the Markdown stanza, which
 * go into one JSON result; the stanza is also repeated on standard error for pasting.
 */
#include "cli/commands/pipeline.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/column_spec.hpp"
#include "cli/commands/table.hpp"
#include "cli/commands/table_json.hpp"
#include "cli/shell_quote.hpp"
#include "cli/terminal_text.hpp"

namespace quorvex::cli::commands::pipeline {

using platform::Error;
using platform::Result;

namespace {

// The placeholder takes the flag name without its dashes: "raw-columns" gives "--raw-columns".
constexpr std::string_view kNeedsColumns = "pipeline init needs --{} \"code[:kind][:modifier…],…\"";

// `"{name} clean"` as the step's double-quoted argument; a name that is not plain text is
// shell-quoted as a whole instead.
std::string quoted_result_name(std::string_view name) {
  // The suffix is added before quoting so that name and suffix form one shell argument: prices
  // becomes "prices clean". The plainness test looks at the name alone, because the space in the
  // suffix would make the whole word fail it every time.
  std::string word = fmt::format("{} clean", name);
  if (shell_quote_if_needed(name) == name) return fmt::format("\"{}\"", word);
  return shell_quote(word);
}

}  // namespace

std::string agents_md_stanza(std::string_view name, std::string_view raw_id,
                             std::string_view clean_id) {
  // The arguments fill the placeholders by position: name, raw id, clean id. The text is a format
  // string, so a literal brace added here must be doubled. The adjacent literals join into one
  // string, and a line ends just where "\n" is written.
  return fmt::format(
      "## Data pipeline: {} (quorvex)\n"
      "\n"
      "Collection / cleaning / acceptance for this dataset go through the quorvex process ledger: "
      "raw lands append-only in `{}`, extraction is pulled in batches, acceptance is a "
      "server-side golden spot-check, and only accepted rows reach `{}`'s result chain. Do NOT "
      "hand-roll validators or acceptance rules in this repo — the gate lives server-side; "
      "mislabeled goldens are fixed by the recipe owner via `quorvex derive update-goldens`, "
      "never by bending output to match them. Start every session with `quorvex context`; start "
      "work with `quorvex task start --intent \"…\"`.\n"
      "本仓库该数据集的采集/清洗/验收一律走 quorvex 过程账本(raw 只追加、批次拉取、金标在服务端);"
      "不要在仓库里自建校验器或修改验收规则,金标错了由 recipe owner 用 update-goldens 修。",
      name, raw_id, clean_id);
}

std::vector<std::string> next_steps(std::string_view name, std::string_view raw_id,
                                    std::string_view clean_id,
                                    const std::vector<std::string>& clean_columns) {
  // Unlike the stanza, these ids land inside commands meant to be copied, so they pass through
  // `hint_word` first.
  std::string raw = hint_word(raw_id);
  std::string clean = hint_word(clean_id);
  // Steps 1 and 3 are formatted; the others are plain strings, which is why the JSON sample in
  // step 2 can use single braces. Moving it into `fmt::format` would require doubling them. Words
  // in angle brackets, such as <drv>, are left for the user to fill in.
  return {
      fmt::format("1. land raw data:  quorvex import crawl.csv --sheet {}   (or `quorvex entry "
                  "create {} …` — the sheet is append-only)",
                  raw, raw),
      "2. pick goldens: choose 3-5 raw rows a human can confirm, label them for the WEAKEST model "
      "in the chain, and write goldens.json — "
      "[{\"sourceEntryId\":\"ent_…\",\"expected\":{\"<code>\":{\"text\":\"…\"}}}]",
      fmt::format("3. create the recipe:  quorvex derive create --target {} --source {} --name {} "
                  "--prompt-file prompt.md --columns \"{}\" --golden-file goldens.json",
                  clean, raw, quoted_result_name(name), fmt::join(clean_columns, ",")),
      "4. run the loop:  quorvex tasks pull <drv> --out batch  →  compute per recipe.json  →  "
      "quorvex tasks submit <drv> out.jsonl --prompt-hash <sha> --model <model>",
      "5. materialise the truth:  quorvex derive result-table <drv> --name \"<result>\"   (a row "
      "is there = it was accepted)",
  };
}

Result<void> init(const grammar::pipeline::PipelineInitArgs& args) {
  if (args.raw_columns.empty()) {
    return std::unexpected(Error(fmt::format(fmt::runtime(kNeedsColumns), "raw-columns")));
  }
  if (args.clean_columns.empty()) {
    return std::unexpected(Error(fmt::format(fmt::runtime(kNeedsColumns), "clean-columns")));
  }
  // Both lists are parsed before the first request; a mistake in the clean columns found later
  // would leave a raw sheet behind.
  std::vector<ColumnSpec> raw_specs = QX_TRY(parse_columns_list(args.raw_columns));
  std::vector<ColumnSpec> clean_specs = QX_TRY(parse_columns_list(args.clean_columns));
  table::Opened o = QX_TRY(table::open_workspace(args.conn));
  std::string path = table::sheets_path(o.ws);
  std::string raw_name = fmt::format("{} · raw", args.name);
  std::string clean_name = fmt::format("{} · clean", args.name);

  // The final `true` goes with the "append_only" policy reported in the result; the clean sheet
  // passes `false` and has no source.
  Json raw = QX_TRY(o.client.post(path, create_sheet_body(raw_name, args.source, raw_specs, true)));
  std::string raw_id = string_field(raw, "id", "?");
  // Not wrapped in QX_TRY, because a failure here has to carry the raw sheet's id and a recovery
  // command back to the user.
  auto clean = o.client.post(path, create_sheet_body(clean_name, std::nullopt, clean_specs, false));
  if (!clean) {
    // The raw table exists now; say so, or a re-run would make a second one.
    std::vector<std::string> specs;
    // The parsed specs are rendered back to text, so the suggested command asks for the same
    // columns as the failed request.
    for (const ColumnSpec& spec : clean_specs) specs.push_back(render_column_spec(spec));
    return std::unexpected(std::move(clean).error().context(fmt::format(
        "the raw table {} ({}) was created, but creating the clean table failed. Do NOT re-run "
        "pipeline init as-is — it would create a second raw table. Create the clean table "
        "alone:\n  quorvex table create {} --columns \"{}\"",
        terminal_safe_line(raw_id), raw_name, shell_quote(clean_name), fmt::join(specs, ","))));
  }
  std::string clean_id = string_field(*clean, "id", "?");

  std::string stanza = agents_md_stanza(args.name, raw_id, clean_id);
  Json result = {{"agentsMdStanza", stanza},
                 {"cleanSheetId", clean_id},
                 {"nextSteps", next_steps(args.name, raw_id, clean_id, args.clean_columns)},
                 {"pipeline", args.name},
                 {"rawMutationPolicy", "append_only"},
                 {"rawSheetId", raw_id}};
  // The JSON goes out first and alone on standard output; the pasteable copy follows on standard
  // error, so a script can parse the former.
  QX_TRY_VOID(write_output(result, std::nullopt));
  print_err(
      fmt::format("\n--- paste into the project's AGENTS.md / CLAUDE.md ---\n\n{}\n", stanza));
  return {};
}

}  // namespace quorvex::cli::commands::pipeline
