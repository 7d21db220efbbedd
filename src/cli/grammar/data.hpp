// Grammar of the top-level `import` and `export` commands: moving a sheet in and out as a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::data {

// The record of `quorvex import`. At most one of the two column policies is true after parsing.
struct ImportArgs {
  ConnArgs conn;
  std::filesystem::path file;
  std::optional<std::string> sheet;
  std::optional<std::string> new_;  // the `new` argument; a keyword in C++
  bool add_missing_columns = false;
  bool ignore_unknown_columns = false;

  bool operator==(const ImportArgs&) const = default;
};

// The record of `quorvex export`. `format` is free text that the server judges.
struct ExportArgs {
  ConnArgs conn;
  std::string sid;
  std::string format;
  std::optional<std::filesystem::path> out;

  bool operator==(const ExportArgs&) const = default;
};

// The `import` and `export` commands; neither declares an environment fallback.
Command import_command(const Env& env);
Command export_command(const Env& env);

// Fill the records from the matches of `import` and `export`.
Extracted<ImportArgs> extract_import(const Matches& m);
Extracted<ExportArgs> extract_export(const Matches& m);

}  // namespace quorvex::cli::grammar::data
