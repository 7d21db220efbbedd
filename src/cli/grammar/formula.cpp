// The `formula` command tree and its record.
#include "cli/grammar/formula.hpp"

#include <string>

#include "cli/grammar/defaults.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar::formula {
namespace {

// Declares the `formula` group and converts its matches into a FormulaCommand. The help texts sit
// in constants, and recompute_command() attaches them to the arguments. `env` is handed down from
// command(), because the URL and token fallbacks are declared on the arguments themselves. By the
// time extract_recompute() runs, it can therefore read both as plain required values.
constexpr char kFormulaAbout[] = "Formula / aggregate admin tools — recompute, etc. (ADR 0018 §6)";
constexpr char kFormulaRecomputeAbout[] =
    "Force-recompute aggregate slots for one sheet (or all sheets in a workspace)";
constexpr char kFormulaRecomputeUrlHelp[] = "Base URL of the target server";
constexpr char kFormulaRecomputeTokenHelp[] = "Bearer token (admin)";
constexpr char kFormulaRecomputeWorkspaceHelp[] = "Workspace id (`ws_...`)";
constexpr char kFormulaRecomputeSheetHelp[] =
    "Sheet id (`sht_...`). If omitted, scans every sheet in the workspace";
constexpr char kFormulaRecomputeDryRunHelp[] = "Print what would happen without calling the server";
constexpr char kFormulaRecomputeTimeoutSecsHelp[] = "Request timeout in seconds";

// Unlike the data commands, recompute resolves its URL and token inside the grammar: the flag,
// else its own variable, else (for the URL) the local default. No settings file or binding.
Command recompute_command(const Env& env) {
  Command cmd("recompute", kFormulaRecomputeAbout);
  cmd.arg(Arg::option("url", ValueType::kText)
              .help(kFormulaRecomputeUrlHelp)
              .default_value(std::string(kLocalDefaultUrl))
              .env("QUORVEX_URL", env));
  // Required together with a variable: QUORVEX_TOKEN can satisfy the requirement when the flag is
  // absent.
  cmd.arg(Arg::option("token", ValueType::kText)
              .help(kFormulaRecomputeTokenHelp)
              .required()
              .env("QUORVEX_TOKEN", env));
  cmd.arg(
      Arg::option("workspace", ValueType::kText).help(kFormulaRecomputeWorkspaceHelp).required());
  // Neither required nor defaulted, so an omitted sheet reaches the record as an empty optional,
  // which stands for the whole workspace.
  cmd.arg(Arg::option("sheet", ValueType::kText).help(kFormulaRecomputeSheetHelp));
  cmd.arg(Arg::flag("dry_run").help(kFormulaRecomputeDryRunHelp));
  cmd.arg(Arg::option("timeout_secs", ValueType::kU64)
              .help(kFormulaRecomputeTimeoutSecsHelp)
              .default_value("30"));
  return cmd;
}

Extracted<RecomputeArgs> extract_recompute(const Matches& m) {
  RecomputeArgs a;
  a.url = QX_TRY(m.text("url"));
  a.token = QX_TRY(m.text("token"));
  a.workspace = QX_TRY(m.text("workspace"));
  a.sheet = m.opt_text("sheet");
  a.dry_run = QX_TRY(m.flag("dry_run"));
  a.timeout_secs = QX_TRY(m.u64("timeout_secs"));
  return a;
}

}  // namespace

Command command(const Env& env) {
  Command cmd("formula", kFormulaAbout);
  cmd.subcommand(recompute_command(env));
  return cmd;
}

// An unmatched name becomes an invalid_subcommand error, so a subcommand added to command() also
// needs a branch here and an alternative in FormulaCommand.
Extracted<FormulaCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "recompute") return QX_TRY(extract_recompute(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::formula
