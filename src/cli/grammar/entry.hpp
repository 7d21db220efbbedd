// Grammar of the `entry` group: listing, creating, updating and soft-deleting the rows of a
// sheet. Each `--set` text is kept whole; the handlers split and type it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::entry {

struct QueryArgs {
  ConnArgs conn;
  std::string sid;
  std::optional<std::uint64_t> limit;

  bool operator==(const QueryArgs&) const = default;
};

struct CreateArgs {
  ConnArgs conn;
  std::string sid;
  std::vector<std::string> set;

  bool operator==(const CreateArgs&) const = default;
};

struct UpdateArgs {
  ConnArgs conn;
  std::string sid;
  std::string eid;
  std::vector<std::string> set;

  bool operator==(const UpdateArgs&) const = default;
};

struct DeleteArgs {
  ConnArgs conn;
  std::string sid;
  std::string eid;

  bool operator==(const DeleteArgs&) const = default;
};

// Variants in declaration order: `Query`, `Create`, `Update`, `Delete`.
struct EntryCommand : std::variant<QueryArgs, CreateArgs, UpdateArgs, DeleteArgs> {
  using variant::variant;
};

Command command(const Env& env);
Extracted<EntryCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::entry
