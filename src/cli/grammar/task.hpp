// Grammar of the `task` group: starting and closing the task that write attribution binds to.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::task {

// The record of `quorvex task start`.
struct TaskStartArgs {
  ConnArgs conn;
  std::string intent;

  bool operator==(const TaskStartArgs&) const = default;
};

// The record of `quorvex task close`; no `task` selects the one bound in `.quorvex`.
struct TaskCloseArgs {
  ConnArgs conn;
  std::optional<std::string> task;

  bool operator==(const TaskCloseArgs&) const = default;
};

// Variants in declaration order: `Start`, `Close`.
struct TaskCommand : std::variant<TaskStartArgs, TaskCloseArgs> {
  using variant::variant;
};

// The `task` group with `start` and `close`; it declares no environment fallback.
Command command(const Env& env);

// Fills the enumeration from the matches of `task`.
Extracted<TaskCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::task
