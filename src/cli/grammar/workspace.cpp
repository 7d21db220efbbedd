// The `workspace` command tree and its records.
#include "cli/grammar/workspace.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::workspace {
namespace {

// Declares the `workspace` group and turns its matches into the ListArgs, CreateArgs or UseArgs
// record held by WorkspaceCommand. Builders and extractors share argument ids as strings, and
// extract() repeats the subcommand names, so both sides have to change together. `list` and
// `create` carry the connection arguments, while `use` takes only a workspace id.
Command list_command() {
  Command cmd("list", "List workspaces visible to the current principal");
  add_conn_args(cmd);
  return cmd;
}

Command create_command() {
  Command cmd("create", "Create a workspace (you become its owner)");
  add_conn_args(cmd);
  cmd.arg(Arg::positional("name", ValueType::kText)
              .required()
              .help("Display name for the new workspace"));
  // The slug rules appear only in the help text; this code passes the value on without checking
  // them.
  cmd.arg(Arg::option("slug", ValueType::kText)
              .help("URL-safe identifier (lowercase letters / digits / `-`), unique per server. "
                    "Defaults to a slugified form of the name"));
  return cmd;
}

Command use_command() {
  Command cmd("use", "Set the default workspace (`ws_...`) in the config file");
  cmd.arg(Arg::positional("wid", ValueType::kText)
              .required()
              .help("Workspace id to make the default (`ws_...`)"));
  return cmd;
}

Extracted<ListArgs> extract_list(const Matches& m) {
  ListArgs a;
  a.conn = QX_TRY(extract_conn(m));
  return a;
}

Extracted<CreateArgs> extract_create(const Matches& m) {
  CreateArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.name = QX_TRY(m.text("name"));
  a.slug = m.opt_text("slug");
  return a;
}

// Does not call extract_conn, because use_command declares no connection arguments to read back.
Extracted<UseArgs> extract_use(const Matches& m) {
  UseArgs a;
  a.wid = QX_TRY(m.text("wid"));
  return a;
}

}  // namespace

Command command(const Env&) {
  Command cmd("workspace", "Workspaces — list / create / pick a default");
  cmd.subcommand(list_command());
  cmd.subcommand(create_command());
  cmd.subcommand(use_command());
  return cmd;
}

// An unmatched name returns an error, so a subcommand added to command() also needs a branch here.
Extracted<WorkspaceCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "list") return QX_TRY(extract_list(*sub));
  if (name == "create") return QX_TRY(extract_create(*sub));
  if (name == "use") return QX_TRY(extract_use(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::workspace
