// Grammar of the `table` group: listing, inspecting, creating, describing, extending, deduping,
// deleting and restoring sheets. Column specs stay texts; the table handler parses them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::table {

struct ListArgs {
  ConnArgs conn;

  bool operator==(const ListArgs&) const = default;
};

struct SchemaArgs {
  ConnArgs conn;
  std::string sid;

  bool operator==(const SchemaArgs&) const = default;
};

// `columns` holds one spec per element, split at "," across every occurrence, in order.
struct CreateArgs {
  ConnArgs conn;
  std::string name;
  std::vector<std::string> columns;
  std::optional<std::string> description;
  bool append_only = false;

  bool operator==(const CreateArgs&) const = default;
};

// No `brief` and `clear` false: print the current description.
struct DescribeArgs {
  ConnArgs conn;
  std::string sid;
  std::optional<std::string> brief;
  bool clear = false;

  bool operator==(const DescribeArgs&) const = default;
};

struct AddColumnArgs {
  ConnArgs conn;
  std::string sid;
  std::vector<std::string> columns;

  bool operator==(const AddColumnArgs&) const = default;
};

// An empty `project` means: the handler takes `on` in its place.
struct DedupeArgs {
  ConnArgs conn;
  std::string source;
  std::string name;
  std::vector<std::string> on;
  std::vector<std::string> project;

  bool operator==(const DedupeArgs&) const = default;
};

struct DeleteArgs {
  ConnArgs conn;
  std::string sid;
  bool hard = false;
  bool confirm = false;

  bool operator==(const DeleteArgs&) const = default;
};

struct RestoreArgs {
  ConnArgs conn;
  std::string sid;

  bool operator==(const RestoreArgs&) const = default;
};

// Variants in declaration order: `List`, `Schema`, `Create`, `Describe`, `AddColumn`, `Dedupe`,
// `Delete`, `Restore`.
struct TableCommand : std::variant<ListArgs, SchemaArgs, CreateArgs, DescribeArgs, AddColumnArgs,
                                   DedupeArgs, DeleteArgs, RestoreArgs> {
  using variant::variant;
};

Command command(const Env& env);
Extracted<TableCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::table
