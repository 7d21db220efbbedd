// Grammar of the `columnar` group: moving sheets between row-major records and the columnar
// engine in a local data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::columnar {

// The record of `columnar reverse-export`. `sheet` and `all` are not tied together here: the
// command refuses both and neither.
struct ReverseExportArgs {
  std::filesystem::path data_dir;
  std::optional<std::string> sheet;
  bool all = false;
  bool dry_run = false;

  bool operator==(const ReverseExportArgs&) const = default;
};

// The record of `columnar migrate`. `workspace` is its own required flag, not the connection one.
struct MigrateArgs {
  std::filesystem::path data_dir;
  std::string workspace;
  std::optional<std::string> sheet;
  bool force = false;
  bool dry_run = false;

  bool operator==(const MigrateArgs&) const = default;
};

// Variants in declaration order: `ReverseExport`, `Migrate`.
struct ColumnarCommand : std::variant<ReverseExportArgs, MigrateArgs> {
  using variant::variant;
};

Command command(const Env& env);
Extracted<ColumnarCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::columnar
