// Grammar of the top-level `query` command: a declarative ad-hoc query and how its answer is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::query {

// The record of `quorvex query`. Values are kept as typed: `json` is not parsed, `format` is not
// checked, and the paths are not opened here.
struct QueryArgs {
  ConnArgs conn;
  std::optional<std::string> json;
  std::optional<std::filesystem::path> file;
  bool explain = false;
  std::optional<std::uint64_t> as_of;
  std::optional<std::size_t> limit;
  bool raw = false;
  std::string format;
  std::optional<std::filesystem::path> out;

  bool operator==(const QueryArgs&) const = default;
};

// The `query` command; it declares no environment fallback of its own.
Command command(const Env& env);

// Fills the record from the matches of `query`.
Extracted<QueryArgs> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::query
