// The `entry` command tree and its records.
#include "cli/grammar/entry.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::entry {
namespace {

// Builds the parser description of the `entry` group and turns its parse results into typed
// records. command() assembles the subcommands from shared argument builders, so a sheet id, an
// entry id or `--set` is declared the same way wherever it is used. extract() reads the chosen
// subcommand's name, passes that subcommand's own matches to the extractor for it, and returns the
// record as one alternative of EntryCommand. Argument and subcommand names are plain strings
// repeated on both sides, so a rename must be made in both.
Arg sid_arg() {
  return Arg::positional("sid", ValueType::kText).required().help("Sheet id (`sht_...`)");
}

Arg eid_arg() {
  return Arg::positional("eid", ValueType::kText).required().help("Entry id (`ent_...`)");
}

// Not marked required, so the grammar itself accepts `create` or `update` with no assignment at
// all.
Arg set_arg() {
  return Arg::option("set", ValueType::kText)
      .multiple()
      .help("Column assignment `code=value`. Repeatable");
}

Command query_command() {
  Command cmd("query",
              "List rows in a sheet, rendered as `code=value`. Listing only — for server-side "
              "filtering (WHERE), sorting or dedupe use `quorvex query`, which pushes the "
              "predicate down instead of fetching every row");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  cmd.arg(Arg::option("limit", ValueType::kU64).help("Max rows to fetch"));
  return cmd;
}

Command create_command() {
  Command cmd("create", "Create a row from `--set code=value` pairs");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  cmd.arg(set_arg());
  return cmd;
}

Command update_command() {
  Command cmd("update", "Update a row's cells (optimistic concurrency via current revision)");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  cmd.arg(eid_arg());
  cmd.arg(set_arg());
  return cmd;
}

Command delete_command() {
  Command cmd("delete", "Soft-delete a row");
  add_conn_args(cmd);
  cmd.arg(sid_arg());
  cmd.arg(eid_arg());
  return cmd;
}

Extracted<QueryArgs> extract_query(const Matches& m) {
  QueryArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  // No default is declared for the limit, so leaving it out stays distinct from `--limit 0`.
  a.limit = m.opt_u64("limit");
  return a;
}

Extracted<CreateArgs> extract_create(const Matches& m) {
  CreateArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  a.set = m.texts("set");
  return a;
}

Extracted<UpdateArgs> extract_update(const Matches& m) {
  UpdateArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  a.eid = QX_TRY(m.text("eid"));
  a.set = m.texts("set");
  return a;
}

Extracted<DeleteArgs> extract_delete(const Matches& m) {
  DeleteArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.sid = QX_TRY(m.text("sid"));
  a.eid = QX_TRY(m.text("eid"));
  return a;
}

}  // namespace

Command command(const Env&) {
  Command cmd("entry", "Rows (entries) — query / create / update / delete");
  cmd.subcommand(query_command());
  cmd.subcommand(create_command());
  cmd.subcommand(update_command());
  cmd.subcommand(delete_command());
  return cmd;
}

// The record's type picks the variant alternative: for `entry delete sht_1 ent_2` the name is
// `delete`, and the result holds DeleteArgs with sid `sht_1` and eid `ent_2`. A failed extraction
// returns its error from here.
Extracted<EntryCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "query") return QX_TRY(extract_query(*sub));
  if (name == "create") return QX_TRY(extract_create(*sub));
  if (name == "update") return QX_TRY(extract_update(*sub));
  if (name == "delete") return QX_TRY(extract_delete(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::entry
