// The `columnar` command tree and its records.
#include "cli/grammar/columnar.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::columnar {
namespace {

// Builds the two-command tree of a tool that works on a local data directory, and turns its
// matches into typed records. `command` declares the tree before parsing; `extract` reads it
// afterwards and picks an extractor by the matched name. The two halves meet through argument ids
// such as `data_dir`, so a renamed id must change in both builder and extractor. Both subcommands
// get the data directory from this one helper and so share its default `data` and its environment
// variable.
Arg data_dir_arg(std::string help, const Env& env) {
  return Arg::option("data_dir", ValueType::kPath)
      .help(std::move(help))
      .default_value("data")
      .env("QUORVEX_DATA_DIR", env);
}

Command reverse_export_command(const Env& env) {
  Command cmd("reverse-export",
              "Reverse-export columnar → row-major (ADR 0019 P5.4 soft rollback)");
  cmd.arg(
      data_dir_arg("Data directory — same layout as the server's `store.data_dir` (`wal/` + "
                   "`oss/` + `coldelta`)",
                   env));
  cmd.arg(Arg::option("sheet", ValueType::kText)
              .help("Export a single sheet (`sht_...`). Mutually exclusive with `--all`"));
  cmd.arg(Arg::flag("all").help(
      "Export every sheet with columnar history (read from the ColumnDelta WAL)"));
  cmd.arg(Arg::flag("dry_run").help(
      "Resolve the target sheet set and print the plan without writing any row-major data"));
  return cmd;
}

// Does not call `add_conn_args`: that would declare a second, optional `workspace` beside the
// required one below.
Command migrate_command(const Env& env) {
  Command cmd("migrate",
              "Pre-warm columnar from existing row-major before cutover (ADR 0019 P5.5 migration)");
  cmd.arg(data_dir_arg("Data directory — same layout as the server's `store.data_dir`", env));
  cmd.arg(Arg::option("workspace", ValueType::kText)
              .required()
              .help("Workspace whose sheets to migrate (`ws_...`)"));
  cmd.arg(Arg::option("sheet", ValueType::kText)
              .help("Migrate a single sheet (`sht_...`) in the workspace. Omit to migrate every "
                    "sheet in the workspace"));
  cmd.arg(Arg::flag("force").help("Re-baseline sheets already recorded as done in the manifest"));
  cmd.arg(Arg::flag("dry_run").help(
      "Resolve the plan and print it without writing the WAL or manifest"));
  return cmd;
}

Extracted<ReverseExportArgs> extract_reverse_export(const Matches& m) {
  ReverseExportArgs a;
  a.data_dir = QX_TRY(m.path("data_dir"));
  // An omitted sheet is no error and stays empty in the record, unlike the reads wrapped in
  // `QX_TRY`, whose failure ends the extraction.
  a.sheet = m.opt_text("sheet");
  a.all = QX_TRY(m.flag("all"));
  a.dry_run = QX_TRY(m.flag("dry_run"));
  return a;
}

Extracted<MigrateArgs> extract_migrate(const Matches& m) {
  MigrateArgs a;
  a.data_dir = QX_TRY(m.path("data_dir"));
  a.workspace = QX_TRY(m.text("workspace"));
  a.sheet = m.opt_text("sheet");
  a.force = QX_TRY(m.flag("force"));
  a.dry_run = QX_TRY(m.flag("dry_run"));
  return a;
}

}  // namespace

Command command(const Env& env) {
  Command cmd("columnar", "Columnar operator tools — reverse-export (ADR 0019 P5.4/P5.5)");
  cmd.subcommand(reverse_export_command(env));
  cmd.subcommand(migrate_command(env));
  return cmd;
}

Extracted<ColumnarCommand> extract(const Matches& m) {
  // For `columnar migrate`, `name` is "migrate" and `sub` points to that subcommand's own matches,
  // which is why the extractors get `*sub` and not `m`.
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "reverse-export") return QX_TRY(extract_reverse_export(*sub));
  if (name == "migrate") return QX_TRY(extract_migrate(*sub));
  // A subcommand added to `command` without a branch above ends here as an error.
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::columnar
