// The `pipeline` command tree and its record.
#include "cli/grammar/pipeline.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::pipeline {
namespace {

constexpr char kPipelineAbout[] =
    "Collect→clean→verify pipeline scaffolding: append-only raw sheet + clean target in one "
    "command, with next steps + the AGENTS.md stanza";
constexpr char kPipelineInitAbout[] =
    "Create the collect→clean→verify skeleton: an append-only raw sheet + a clean target sheet, "
    "then print next steps and the AGENTS.md stanza";
constexpr char kPipelineInitNameHelp[] =
    "Pipeline name — sheets are created as `<name> · raw` / `<name> · clean`";
constexpr char kPipelineInitRawColumnsHelp[] =
    "Raw-sheet columns (same spec as `table create --columns`), e.g. "
    "`url:text:unique,title:text,price:number`. First column = primary key; put the natural dedupe "
    "key first and mark it `unique` so re-crawls skip duplicates instead of stacking them";
constexpr char kPipelineInitSourceHelp[] =
    "The crawl brief for the raw sheet — what to fetch and where from. Lands in the raw table's "
    "description, which is what the 「collect one round」 instruction inlines and `quorvex table "
    "schema` prints back. Skip it and every later collection round starts with no brief";
// The rule about `_`-prefixed columns is only stated to the user; this grammar accepts such names
// without complaint.
constexpr char kPipelineInitCleanColumnsHelp[] =
    "Clean-target business columns the extraction will fill, e.g. "
    "`need:text:required,score:number`. The eight `_`-prefixed system columns (`_status`, "
    "`_model`, …) are injected by the server when the derivation is created — do not declare them "
    "here";

// The argument ids given here are the keys that `extract_init` reads, so a renamed id must change
// in both places. Help lists options in declaration order, which makes this order visible to
// users.
Command init_command() {
  Command cmd("init", kPipelineInitAbout);
  add_conn_args(cmd);
  // The only argument declared required in this function; the parser's `finish` stops before
  // extraction if it has no value.
  cmd.arg(Arg::option("name", ValueType::kText).help(kPipelineInitNameHelp).required());
  // Only the two column lists are split at ","; a `--source` brief keeps its commas.
  cmd.arg(Arg::option("raw_columns", ValueType::kText)
              .help(kPipelineInitRawColumnsHelp)
              .delimiter(','));
  // Optional and without a default, so leaving it out stays distinguishable from giving a text.
  cmd.arg(Arg::option("source", ValueType::kText).help(kPipelineInitSourceHelp));
  cmd.arg(Arg::option("clean_columns", ValueType::kText)
              .help(kPipelineInitCleanColumnsHelp)
              .delimiter(','));
  return cmd;
}

// Turns the matches of `init` into the record. The getters mirror the declarations: `text` for the
// required name, `opt_text` for the optional brief, `texts` for the lists split at the comma.
Extracted<PipelineInitArgs> extract_init(const Matches& m) {
  PipelineInitArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.name = QX_TRY(m.text("name"));
  a.raw_columns = m.texts("raw_columns");
  a.source = m.opt_text("source");
  a.clean_columns = m.texts("clean_columns");
  return a;
}

}  // namespace

// The environment parameter is unnamed because nothing here reads it.
Command command(const Env&) {
  Command cmd("pipeline", kPipelineAbout);
  cmd.subcommand(init_command());
  return cmd;
}

// Expects the matches of the `pipeline` group itself, not those of the root.
Extracted<PipelineCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "init") return QX_TRY(extract_init(*sub));
  // The parser already refuses names outside the tree, so this is met when a subcommand is added
  // to `command` without a branch here.
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::pipeline
