// The `import` and `export` command trees and their records.
#include "cli/grammar/data.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::data {
namespace {

// Builds the `import` and `export` commands and turns their matches into records. Each builder
// adds the shared connection flags first and its own arguments after them; the matching extractor
// reads both sets back by the same ids and stops at the first value that cannot be read. The help
// texts are kept apart as constants, which leaves the builders to show what is required, defaulted
// or in conflict.
constexpr char kImportAbout[] = "Import a CSV / XLSX file into a new or existing sheet";
constexpr char kExportAbout[] = "Export a sheet to CSV / XLSX";
constexpr char kImportFileHelp[] = "Path to the CSV / XLSX file to import";
constexpr char kImportSheetHelp[] =
    "Import into this existing sheet (`sht_...`). If omitted, a new sheet is created from the file";
constexpr char kImportNewHelp[] =
    "Name for the new sheet (new-sheet mode only). Defaults to the file stem";
constexpr char kImportAddMissingColumnsHelp[] =
    "Create a column for each file column the table doesn't have (type inferred from the data), "
    "instead of refusing the import";
constexpr char kImportIgnoreUnknownColumnsHelp[] =
    "Import only the columns the table already has, dropping the rest. The dropped columns are "
    "named on stderr and counted in the report";
constexpr char kExportSidHelp[] = "Sheet id (`sht_...`)";
constexpr char kExportFormatHelp[] = "Export format";
constexpr char kExportOutHelp[] = "Output file. Defaults to stdout";

}  // namespace

Command import_command(const Env&) {
  Command cmd("import", kImportAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::positional("file", ValueType::kPath).help(kImportFileHelp).required());
  cmd.arg(Arg::option("sheet", ValueType::kText).help(kImportSheetHelp));
  // No conflict with `sheet` is declared, so a record can hold both. The file stem named in the
  // help is not filled in here: without the flag, `new_` stays empty.
  cmd.arg(Arg::option("new", ValueType::kText).help(kImportNewHelp));
  // The two column policies exclude each other; each side declares it.
  cmd.arg(Arg::flag("add_missing_columns")
              .help(kImportAddMissingColumnsHelp)
              .conflicts_with("ignore_unknown_columns"));
  cmd.arg(Arg::flag("ignore_unknown_columns")
              .help(kImportIgnoreUnknownColumnsHelp)
              .conflicts_with("add_missing_columns"));
  return cmd;
}

Command export_command(const Env&) {
  Command cmd("export", kExportAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::positional("sid", ValueType::kText).help(kExportSidHelp).required());
  // Free text: the server judges the format.
  cmd.arg(Arg::option("format", ValueType::kText).help(kExportFormatHelp).default_value("csv"));
  cmd.arg(Arg::option("out", ValueType::kPath).help(kExportOutHelp));
  return cmd;
}

Extracted<ImportArgs> extract_import(const Matches& m) {
  ImportArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.file = QX_TRY(m.path("file"));
  a.sheet = m.opt_text("sheet");
  a.new_ = m.opt_text("new");
  a.add_missing_columns = QX_TRY(m.flag("add_missing_columns"));
  // With neither policy typed both fields are false, the case in which, by the help text, a file
  // column missing from the table refuses the import.
  a.ignore_unknown_columns = QX_TRY(m.flag("ignore_unknown_columns"));
  return a;
}

Extracted<ExportArgs> extract_export(const Matches& m) {
  ExportArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  // Has a value even when the flag is omitted, through the declared default `csv`. A text such as
  // `pdf` is stored just as readily.
  a.format = QX_TRY(m.text("format"));
  // Empty stands for standard output, so the record keeps the absence and no path is put in its
  // place.
  a.out = m.opt_path("out");
  return a;
}

}  // namespace quorvex::cli::grammar::data
