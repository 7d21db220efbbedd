// The `migrate` command tree and its record.
#include "cli/grammar/migrate.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::migrate {
namespace {

// Declares the `migrate` group and converts its matches into a MigrateCommand. The single
// subcommand, `process-columns`, takes a derivation id, a confirmation flag and the shared
// connection arguments. The grammar merely records whether `--confirm` was given; applying or
// previewing the change is not done here.
constexpr char kMigrateAbout[] = "One-off schema/data migrations (preview→confirm; ADR 0060)";
constexpr char kMigrateProcessColumnsAbout[] =
    "ADR 0060 — backfill the eight process-layer system columns (`_source` / `_status` / `_model` "
    "/ `_batch` / `_version` / `_claimed_at` / `_extracted_at` / `_attempt`) onto a derivation's "
    "existing rows, recovered from the ledger. Preview by default; pass `--confirm` to add the "
    "columns and write the values. Idempotent";
constexpr char kMigrateProcessColumnsConfirmHelp[] =
    "Apply the change — add any missing system columns and backfill the values into the payloads. "
    "Without it, only reports what it would do";
constexpr char kMigrateProcessColumnsDerivationHelp[] =
    R"qx(The derivation id whose target ("process") table to migrate)qx";

Command process_columns_command() {
  Command cmd("process-columns", kMigrateProcessColumnsAbout);
  cmd.arg(Arg::positional("derivation", ValueType::kText)
              .help(kMigrateProcessColumnsDerivationHelp)
              .required());
  // A plain flag, so leaving it out is valid input and not a parse error; the record then asks for
  // a preview.
  cmd.arg(Arg::flag("confirm").help(kMigrateProcessColumnsConfirmHelp));
  // This record declares its connection flags last, so they follow `--confirm` in help.
  add_conn_args(cmd);
  return cmd;
}

// Reads in declaration order, so when several values are bad the derivation's error is the one
// returned, ahead of a connection error.
Extracted<ProcessColumnsArgs> extract_process_columns(const Matches& m) {
  ProcessColumnsArgs a;
  a.derivation = QX_TRY(m.text("derivation"));
  a.confirm = QX_TRY(m.flag("confirm"));
  a.conn = QX_TRY(extract_conn(m));
  return a;
}

}  // namespace

Command command(const Env&) {
  Command cmd("migrate", kMigrateAbout);
  cmd.subcommand(process_columns_command());
  return cmd;
}

Extracted<MigrateCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  // The hyphenated name must match the one given to Command in process_columns_command(); any
  // other spelling falls through to the invalid_subcommand error.
  if (name == "process-columns") return QX_TRY(extract_process_columns(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::migrate
