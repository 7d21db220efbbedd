// Grammar of the `openapi` group: fetching the API document from a running server (`export`) or
// building it in-process (`dump`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::openapi {

// The record of `openapi export`. No `url` means: resolve it as every data command does.
// No `out` means: pretty-print to standard output.
struct ExportArgs {
  std::optional<std::string> url;
  std::optional<std::filesystem::path> out;
  std::uint64_t timeout_secs = 10;

  bool operator==(const ExportArgs&) const = default;
};

// The record of `openapi dump`. No `out` means: print to standard output.
struct DumpArgs {
  std::optional<std::filesystem::path> out;

  bool operator==(const DumpArgs&) const = default;
};

// Variants in declaration order: `Export`, `Dump`.
struct OpenapiCommand : std::variant<ExportArgs, DumpArgs> {
  using variant::variant;
};

// The `openapi` group with `export` and `dump`.
Command command(const Env& env);

// Fills the enumeration from the matches of `openapi`.
Extracted<OpenapiCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::openapi
