// The subcommands of `derive` that act on one recipe's lifecycle: status, resume, goldens,
// result table, revision and per-row overrides.
#include <utility>

#include "cli/grammar/derive_subcommands.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar::derive::detail {
namespace {

// Builds the command nodes of six recipe subcommands and reads their matches back into typed
// records. Each builder starts from `recipe_command`, which supplies the connection flags and the
// positional `derivation`, then appends its own options; the extractor for the same subcommand
// fetches those values by id. The two halves are tied together only by the id strings and value
// types, so renaming an id, changing its `ValueType` or making it repeatable must be done on both
// sides, or the read-back aborts in `definition_mismatch`. Values pass through as given: no file
// is opened and no `code=value` pair is split here.
constexpr char kDeriveStatusAbout[] =
    "Edge status: pending / pulled-outstanding batches / covered (ADR 0058)";
constexpr char kDeriveResumeAbout[] =
    "Resume a halted edge (ADR 0059 v4 决策 5): clears the halt and re-opens the tripping batch "
    "for retry. Human recovery — the executor never auto-resumes (deterministic acceptance "
    "failures don't self-heal)";
constexpr char kDeriveUpdateGoldensAbout[] =
    "Replace a recipe's golden rows — the recipe-owner fix `GoldenFailed` points at when the gate "
    "itself is mislabeled. Bumps the recipe version (every source row re-pends; in-flight batches "
    "must re-pull) and clears a halt tripped by the bad goldens";
constexpr char kDeriveResultTableAbout[] =
    "ADR 0060 — build the result table over a derivation's process table: "
    "`Select(_status=accepted) → TopN(_source, _extracted_at desc, 1)`. One latest-accepted row "
    "per source; rejected attempts filtered. Re-runnable (re-materialises without re-calling any "
    "model)";
constexpr char kDeriveReviseAbout[] =
    "Rewrite the extraction standard (WP5). Bumps the recipe version, so every source row re-pends "
    "and in-flight batches must re-pull; the goldens are untouched";
constexpr char kDeriveOverrideAbout[] =
    "Record a person's verdict on one produced row (WP3). The original acceptance record is "
    "untouched — this appends a correction rather than editing the past — and the row's `_status` "
    "becomes `human_override`";
constexpr char kDeriveResumeDerivationHelp[] = "Derivation id (`drv_…`) of the halted edge";
constexpr char kDeriveResumeReasonHelp[] =
    "What you fixed. Required (WP1): resuming without saying what changed is how a line gets "
    "resumed straight back into the same halt";
constexpr char kDeriveUpdateGoldensDerivationHelp[] =
    "Derivation id (`drv_…`) whose golden set to replace";
// A raw string, so the JSON sample keeps its quotes unescaped; the literal ends only at `)qx`
// followed by a quote.
constexpr char kDeriveUpdateGoldensGoldenFileHelp[] =
    R"qx(JSON file with the replacement golden rows (same shape as `create`): `[{"sourceEntryId":"ent_…","expected":{"need":{"text":"…"}}}]`)qx";
constexpr char kDeriveUpdateGoldensReasonHelp[] =
    "Why the acceptance gate is moving. Required (WP1)";
constexpr char kDeriveResultTableDerivationHelp[] =
    "Derivation id (`drv_…`) whose process table to synthesise from";
constexpr char kDeriveResultTableNameHelp[] = "Human name for the result table (the fourth layer)";
constexpr char kDeriveRevisePromptFileHelp[] =
    "File containing the new extraction standard (replaces it wholesale)";
constexpr char kDeriveOverrideRowHelp[] =
    "The **source** row being re-judged (`ent_…`) — the same identity the grid and the goldens use";
constexpr char kDeriveOverrideSetHelp[] =
    "Corrected cell, `code=value`. Repeatable. Values are plain text; the server parses them into "
    "each column's declared type";

// Gives `resume`, `update-goldens`, `revise` and `override` the same mandatory `--reason`, so that
// their extractors can all read it with `text("reason")`. Null is a valid `help` and means no
// description.
Arg required_reason(const char* help) {
  Arg reason = Arg::option("reason", ValueType::kText).required();
  // The setters of `Arg` are rvalue-qualified, so the named local has to be moved before `help`
  // can be called on it. The null test must stay: a `std::string` may not be built from a null
  // pointer.
  return help ? std::move(reason).help(help) : reason;
}

}  // namespace

// Has external linkage because derive_rules.cpp builds on it too. `Command` keeps declaration
// order, so whatever a caller appends comes after the connection flags and `derivation`; a further
// positional would be numbered after this one. `derivation_help` goes straight into a
// `std::string` and so must not be null, unlike the help of `required_reason`.
Command recipe_command(const char* name, const char* about, const char* derivation_help) {
  Command cmd(name, about);
  add_conn_args(cmd);
  cmd.arg(Arg::positional("derivation", ValueType::kText).help(derivation_help).required());
  return cmd;
}

Command status_command() { return recipe_command("status", kDeriveStatusAbout, kDerivationHelp); }

Command resume_command() {
  Command cmd = recipe_command("resume", kDeriveResumeAbout, kDeriveResumeDerivationHelp);
  cmd.arg(required_reason(kDeriveResumeReasonHelp));
  return cmd;
}

Command update_goldens_command() {
  Command cmd = recipe_command("update-goldens", kDeriveUpdateGoldensAbout,
                               kDeriveUpdateGoldensDerivationHelp);
  // `Arg` derives the long flag by turning underscores into dashes: the id `golden_file` is typed
  // as `--golden-file`, while the extractor must go on using the underscore form. Parsing checks
  // only that the path is not empty, so a file that does not exist is not noticed at this stage.
  cmd.arg(Arg::option("golden_file", ValueType::kPath)
              .help(kDeriveUpdateGoldensGoldenFileHelp)
              .required());
  cmd.arg(required_reason(kDeriveUpdateGoldensReasonHelp));
  return cmd;
}

Command result_table_command() {
  Command cmd =
      recipe_command("result-table", kDeriveResultTableAbout, kDeriveResultTableDerivationHelp);
  cmd.arg(Arg::option("name", ValueType::kText).help(kDeriveResultTableNameHelp).required());
  return cmd;
}

Command revise_command() {
  Command cmd = recipe_command("revise", kDeriveReviseAbout, kDerivationHelp);
  cmd.arg(
      Arg::option("prompt_file", ValueType::kPath).help(kDeriveRevisePromptFileHelp).required());
  // `--reason` of `revise` and `override` carries no description in help.
  cmd.arg(required_reason(nullptr));
  return cmd;
}

Command override_command() {
  Command cmd = recipe_command("override", kDeriveOverrideAbout, kDerivationHelp);
  // The row is a named option, which leaves `derivation` as the positional declared for this
  // command and avoids two ids whose meaning depends on their order.
  cmd.arg(Arg::option("row", ValueType::kText).help(kDeriveOverrideRowHelp).required());
  // Greedy, not delimited: every word up to the next option is one more `code=value`, and a
  // value holding a comma stays whole.
  cmd.arg(Arg::option("set", ValueType::kText)
              .help(kDeriveOverrideSetHelp)
              .value_name("CODE=VALUE")
              .greedy());
  cmd.arg(required_reason(nullptr));
  return cmd;
}

// The pattern of every extractor here: `QX_TRY` passes the first `ExtractError` on as the
// function's own result, so a half-filled record is not returned. `m` must be the matches of the
// `status` node itself, not those of its parent, because ids are looked up in the command that `m`
// was parsed against.
Extracted<DeriveStatusArgs> extract_status(const Matches& m) {
  DeriveStatusArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  return a;
}

Extracted<DeriveResumeArgs> extract_resume(const Matches& m) {
  DeriveResumeArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  a.reason = QX_TRY(m.text("reason"));
  return a;
}

Extracted<DeriveUpdateGoldensArgs> extract_update_goldens(const Matches& m) {
  DeriveUpdateGoldensArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  // Has to be `path`, not `text`: the option is declared `kPath`, and `slot` aborts on a type that
  // differs from the declaration even though both are stored as strings.
  a.golden_file = QX_TRY(m.path("golden_file"));
  a.reason = QX_TRY(m.text("reason"));
  return a;
}

Extracted<DeriveResultTableArgs> extract_result_table(const Matches& m) {
  DeriveResultTableArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  a.name = QX_TRY(m.text("name"));
  return a;
}

Extracted<DeriveReviseArgs> extract_revise(const Matches& m) {
  DeriveReviseArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  a.prompt_file = QX_TRY(m.path("prompt_file"));
  a.reason = QX_TRY(m.text("reason"));
  return a;
}

Extracted<DeriveOverrideArgs> extract_override(const Matches& m) {
  DeriveOverrideArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  a.row = QX_TRY(m.text("row"));
  // `texts` cannot report a missing argument, hence no `QX_TRY`; without `--set` the vector is
  // empty. For example `--set need=a,b stage=x --reason y` gives two entries, `need=a,b` and
  // `stage=x`, in command-line order.
  a.set = m.texts("set");
  a.reason = QX_TRY(m.text("reason"));
  return a;
}

}  // namespace quorvex::cli::grammar::derive::detail
