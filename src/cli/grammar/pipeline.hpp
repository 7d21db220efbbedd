// Grammar of the `pipeline` group: scaffolding of a collect→clean→verify pipeline.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::pipeline {

// The record of `quorvex pipeline init`. The column lists hold one spec per element, in
// command-line order, split at "," by the parser and not checked here.
struct PipelineInitArgs {
  ConnArgs conn;
  std::string name;
  std::vector<std::string> raw_columns;
  std::optional<std::string> source;
  std::vector<std::string> clean_columns;

  bool operator==(const PipelineInitArgs&) const = default;
};

// Variants in declaration order: `Init`.
struct PipelineCommand : std::variant<PipelineInitArgs> {
  using variant::variant;
};

// The `pipeline` group with `init`; it declares no environment fallback.
Command command(const Env& env);

// Fills the enumeration from the matches of `pipeline`.
Extracted<PipelineCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::pipeline
