// The `openapi` command tree and its records.
#include "cli/grammar/openapi.hpp"

#include <string>

#include "cli/grammar/defaults.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar::openapi {
namespace {

// Declares the `openapi` group and turns its matches into an OpenapiCommand. `export` takes a URL,
// an output path and a timeout, while `dump` takes just an output path because it contacts no
// server. extract() picks the extractor by subcommand name, and the record type it returns selects
// the variant alternative.
Command export_command() {
  Command cmd("export", "Fetch + print or save the spec from a running server");
  // Declares neither a default nor a variable, so an omitted URL stays empty and the resolution is
  // left to the command. The local default is joined into the help text only; the std::string
  // conversion makes the `+` a string concatenation.
  cmd.arg(Arg::option("url", ValueType::kText)
              .help("Base URL of the target server. Falls back to `QUORVEX_URL`, then the config "
                    "file (`quorvex login`), then `" +
                    std::string(kLocalDefaultUrl) +
                    "` — the same resolution every data command uses"));
  cmd.arg(Arg::option("out", ValueType::kPath)
              .help("Optional output path. If omitted, the JSON is pretty-printed to stdout"));
  cmd.arg(Arg::option("timeout_secs", ValueType::kU64).default_value("10"));
  return cmd;
}

Command dump_command() {
  Command cmd("dump",
              "Build the spec in-process (no running server required) and print or save it. Used "
              "by the frontend codegen pipeline — it doesn't want a runtime dependency on the "
              "server being up just to regenerate TypeScript types");
  cmd.arg(Arg::option("out", ValueType::kPath)
              .help("Optional output path. If omitted, JSON is printed to stdout"));
  return cmd;
}

Extracted<ExportArgs> extract_export(const Matches& m) {
  ExportArgs a;
  a.url = m.opt_text("url");
  a.out = m.opt_path("out");
  // Without the flag this yields 10, from the declared default, so no separate absent case is
  // needed.
  a.timeout_secs = QX_TRY(m.u64("timeout_secs"));
  return a;
}

Extracted<DumpArgs> extract_dump(const Matches& m) {
  DumpArgs a;
  a.out = m.opt_path("out");
  return a;
}

}  // namespace

Command command(const Env&) {
  Command cmd("openapi", "OpenAPI spec export");
  cmd.subcommand(export_command());
  cmd.subcommand(dump_command());
  return cmd;
}

// Errors pass through at both stages: a failed subcommand lookup returns before any name is
// compared, and a failed extractor returns its own error instead of a record.
Extracted<OpenapiCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "export") return QX_TRY(extract_export(*sub));
  if (name == "dump") return QX_TRY(extract_dump(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::openapi
