// The `table` command tree and its records.
#include "cli/grammar/table.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::table {
namespace {

// Describes the `table` group to the command-line engine and converts what was parsed into typed
// records. Each subcommand has a builder that declares its arguments and an extractor that reads
// them back by the same string ids, so an id changed on one side must change on the other.
// command() assembles the builders into a tree; extract() picks an extractor by subcommand name,
// and its record becomes an alternative of TableCommand. Sheet ids and column specs pass through
// as text, with no check of their form here.
constexpr const char* kSheetIdHelp = "Sheet id (`sht_...`)";

// The id is fixed at `sid`, so each extractor paired with this helper reads the same key; only the
// help text varies.
Arg sid_arg(std::string help = kSheetIdHelp) {
  return Arg::positional("sid", ValueType::kText).required().help(std::move(help));
}

// The comma delimiter splits one occurrence into several texts, so `--on a,b` is read back as `a`
// and `b`. The argument is not marked required, so its absence shows up as an empty list.
Arg list_arg(std::string id, std::string help) {
  return Arg::option(std::move(id), ValueType::kText).delimiter(',').help(std::move(help));
}

Command list_command() {
  Command cmd("list", "List sheets in the workspace");
  add_conn_args(cmd);
  return cmd;
}

Command schema_command() {
  Command cmd("schema", "Print a sheet's column schema");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  return cmd;
}

Command create_command() {
  Command cmd("create", "Create a sheet with typed columns (first column = primary key)");
  add_conn_args(cmd);
  cmd.arg(Arg::positional("name", ValueType::kText).required().help("Sheet name"));
  cmd.arg(list_arg(
      "columns",
      "Comma-separated column specs `code[:kind][:modifier…]`, e.g. "
      "`name:text,amount:number,joined:date,email:text:required`. Kind defaults to `text`; kinds: "
      "text, number, number(N), bool (alias checkbox), date, datetime, json, auto. Modifiers: "
      "required, unique — both enforced on write (a duplicate in a unique column is a 409). The "
      "first column becomes the primary key"));
  cmd.arg(Arg::option("description", ValueType::kText)
              .help("What this table is for. On a raw collection sheet this is the **crawl "
                    "brief** — what to fetch and where from — which the 「collect one round」 "
                    "instruction inlines verbatim and `quorvex table schema` prints back. A "
                    "collection table without one leaves its agent no brief to work from"));
  cmd.arg(Arg::flag("append_only")
              .help("ADR 0059 v4 ⑥ — make this an append-only raw sheet (create only, no in-place "
                    "update / delete). Crawler sinks accumulate; dedupe / clean downstream via an "
                    "engine edge"));
  return cmd;
}

Command describe_command() {
  Command cmd("describe",
              "Read or write a table's description. On a raw collection sheet that description "
              "**is** the crawl brief — the 「collect one round」 instruction hands it to the "
              "agent verbatim. Without this, a brief could only ever be set at create time: a "
              "table that was made without one could never be given one, and every collection "
              "round on it started blind");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  // Must stay free of required(): leaving it out is how a caller asks to print the description or,
  // with `clear`, to erase it.
  cmd.arg(Arg::positional("brief", ValueType::kText)
              .help("The new description. On a collection table: what to crawl and where from. "
                    "Omit it to print the current one instead of writing"));
  // The conflict refers to the other argument by its id, so it has to follow a renaming of
  // `brief`. It keeps one call from asking both to write a new text and to erase the old one.
  cmd.arg(Arg::flag("clear")
              .help("Clear the description. Mutually exclusive with passing a new one")
              .conflicts_with("brief"));
  return cmd;
}

Command add_column_command() {
  Command cmd("add-column", "Add columns to an existing sheet");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  cmd.arg(list_arg("columns",
                   "Comma-separated column specs `code[:kind][:modifier…]` — same spec as `table "
                   "create --columns`. Columns are appended in the order given"));
  return cmd;
}

// Declares its own `source` positional instead of using sid_arg, so extract_dedupe reads a
// different key. `name` is a required option here, whereas create_command takes it as a
// positional.
Command dedupe_command() {
  Command cmd("dedupe",
              "Create a Dedupe derived sheet (engine edge): one row per distinct `--on` tuple, "
              "first-seen wins. Row ids stay stable across re-imports, so downstream derivations "
              "pull a clean, deterministic set (0058 §2)");
  add_conn_args(cmd);
  cmd.arg(Arg::positional("source", ValueType::kText)
              .required()
              .help("Source sheet id (`sht_…`) to dedupe"));
  cmd.arg(Arg::option("name", ValueType::kText).required().help("Derived (净表) name"));
  cmd.arg(
      list_arg("on", "Column codes that define a distinct row (the dedupe key), comma-separated"));
  cmd.arg(list_arg("project",
                   "Column codes to materialize per distinct row (first-seen wins). Defaults to "
                   "`--on` when omitted"));
  return cmd;
}

// No link is declared between `hard` and `confirm`, so each reaches DeleteArgs as a separate bool.
// Whoever acts on the record has to combine them.
Command delete_command() {
  Command cmd("delete",
              "Retire a table to the recycle bin (reversible) — or, with `--hard --confirm`, "
              "purge one that is already in the bin (irreversible).");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  cmd.arg(Arg::flag("hard").help(
      "Permanently destroy the table and its rows instead of moving it to the recycle bin. Only "
      "works on a table that is *already* soft-deleted, and only together with `--confirm`"));
  cmd.arg(Arg::flag("confirm").help(
      "Second confirmation for `--hard`. Without it the command prints what would be destroyed "
      "and changes nothing"));
  return cmd;
}

Command restore_command() {
  Command cmd("restore", "Bring a soft-deleted table back out of the recycle bin.");
  add_conn_args(cmd);
  // Overrides the default help because this command expects an id that is in the recycle bin; the
  // key is still `sid`.
  cmd.arg(sid_arg("Sheet id (`sht_...`) currently in the recycle bin"));
  return cmd;
}

Extracted<ListArgs> extract_list(const Matches& m) {
  ListArgs a;
  a.conn = QX_TRY(extract_conn(m));
  return a;
}

Extracted<SchemaArgs> extract_schema(const Matches& m) {
  SchemaArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  return a;
}

// The list and the description are read without QX_TRY because their absence is not an error: it
// leaves an empty vector or an empty optional.
Extracted<CreateArgs> extract_create(const Matches& m) {
  CreateArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.name = QX_TRY(m.text("name"));
  a.columns = m.texts("columns");
  a.description = m.opt_text("description");
  a.append_only = QX_TRY(m.flag("append_only"));
  return a;
}

// Copies `brief` and `clear` without choosing an action. A missing brief occurs both when printing
// and when clearing, so a consumer has to look at `clear` before treating it as a request to
// print.
Extracted<DescribeArgs> extract_describe(const Matches& m) {
  DescribeArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  a.brief = m.opt_text("brief");
  a.clear = QX_TRY(m.flag("clear"));
  return a;
}

Extracted<AddColumnArgs> extract_add_column(const Matches& m) {
  AddColumnArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  a.columns = m.texts("columns");
  return a;
}

Extracted<DedupeArgs> extract_dedupe(const Matches& m) {
  DedupeArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.source = QX_TRY(m.text("source"));
  a.name = QX_TRY(m.text("name"));
  a.on = m.texts("on");
  a.project = m.texts("project");
  return a;
}

Extracted<DeleteArgs> extract_delete(const Matches& m) {
  DeleteArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  a.hard = QX_TRY(m.flag("hard"));
  a.confirm = QX_TRY(m.flag("confirm"));
  return a;
}

Extracted<RestoreArgs> extract_restore(const Matches& m) {
  RestoreArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  return a;
}

}  // namespace

// The environment is not handed to the builders, so the arguments declared in this file have no
// variable to fall back on. A new subcommand needs a registration here, a branch in extract() and
// an alternative in TableCommand.
Command command(const Env&) {
  Command cmd("table", "Tables (sheets) — list / schema / create");
  cmd.subcommand(list_command());
  cmd.subcommand(schema_command());
  cmd.subcommand(create_command());
  cmd.subcommand(describe_command());
  cmd.subcommand(add_column_command());
  cmd.subcommand(dedupe_command());
  cmd.subcommand(delete_command());
  cmd.subcommand(restore_command());
  return cmd;
}

// Names are compared as the builders spell them, so `add-column` has a hyphen while argument ids
// such as `append_only` use underscores. The record types are distinct, which lets each returned
// record select its own alternative of TableCommand.
Extracted<TableCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "list") return QX_TRY(extract_list(*sub));
  if (name == "schema") return QX_TRY(extract_schema(*sub));
  if (name == "create") return QX_TRY(extract_create(*sub));
  if (name == "describe") return QX_TRY(extract_describe(*sub));
  if (name == "add-column") return QX_TRY(extract_add_column(*sub));
  if (name == "dedupe") return QX_TRY(extract_dedupe(*sub));
  if (name == "delete") return QX_TRY(extract_delete(*sub));
  if (name == "restore") return QX_TRY(extract_restore(*sub));
  // Reached when the parsed name has no branch above, for instance after a subcommand was
  // registered in command() only.
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::table
