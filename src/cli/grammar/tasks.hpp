// Grammar of the `tasks` group: pulling batches of rows to disk and submitting computed rows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::tasks {

// The record of `quorvex tasks pull`.
struct PullArgs {
  ConnArgs conn;
  std::string derivation;
  std::filesystem::path out;
  std::optional<std::size_t> limit;

  bool operator==(const PullArgs&) const = default;
};

// The record of `quorvex tasks submit`; `prompt_hash` and `model` are the submission's credentials.
struct SubmitArgs {
  ConnArgs conn;
  std::string derivation;
  std::filesystem::path file;
  std::string prompt_hash;
  std::string model;
  std::optional<std::string> batch_id;

  bool operator==(const SubmitArgs&) const = default;
};

// Variants in declaration order: `Pull`, `Submit`.
struct TasksCommand : std::variant<PullArgs, SubmitArgs> {
  using variant::variant;
};

// The `tasks` group with `pull` and `submit`; it declares no environment fallback.
Command command(const Env& env);

// Fills the enumeration from the matches of `tasks`.
Extracted<TasksCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::tasks
