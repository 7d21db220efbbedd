// Grammar of the `workspace` group: listing, creating and picking the default workspace.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::workspace {

// The record of `workspace list`.
struct ListArgs {
  ConnArgs conn;

  bool operator==(const ListArgs&) const = default;
};

// The record of `workspace create`; no `slug` lets the server slugify the name.
struct CreateArgs {
  ConnArgs conn;
  std::string name;
  std::optional<std::string> slug;

  bool operator==(const CreateArgs&) const = default;
};

// The record of `workspace use`; takes no connection flags. `wid` is not checked here.
struct UseArgs {
  std::string wid;

  bool operator==(const UseArgs&) const = default;
};

// Variants in declaration order: `List`, `Create`, `Use`.
struct WorkspaceCommand : std::variant<ListArgs, CreateArgs, UseArgs> {
  using variant::variant;
};

Command command(const Env& env);
Extracted<WorkspaceCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::workspace
