// The root of the command line: `Args` holding one `Commands` variant, the tree of all
// top-level commands, and the two parse entry points (in-process and process-ending).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/columnar.hpp"
#include "cli/grammar/data.hpp"
#include "cli/grammar/deploy.hpp"
#include "cli/grammar/derive.hpp"
#include "cli/grammar/diagnose.hpp"
#include "cli/grammar/doctor.hpp"
#include "cli/grammar/engine.hpp"
#include "cli/grammar/entry.hpp"
#include "cli/grammar/formula.hpp"
#include "cli/grammar/healthz.hpp"
#include "cli/grammar/install.hpp"
#include "cli/grammar/ledger.hpp"
#include "cli/grammar/login.hpp"
#include "cli/grammar/migrate.hpp"
#include "cli/grammar/openapi.hpp"
#include "cli/grammar/pipeline.hpp"
#include "cli/grammar/query.hpp"
#include "cli/grammar/store.hpp"
#include "cli/grammar/table.hpp"
#include "cli/grammar/task.hpp"
#include "cli/grammar/tasks.hpp"
#include "cli/grammar/whoami.hpp"
#include "cli/grammar/workspace.hpp"

namespace quorvex::cli::grammar {

// The top-level commands, in declaration order (also the order of the root's help). The index
// of each alternative is its row in the command table.
struct Commands : std::variant<install::InstallArgs,         // install
                               store::StoreCommand,          // store
                               columnar::ColumnarCommand,    // columnar
                               healthz::HealthzArgs,         // healthz
                               openapi::OpenapiCommand,      // openapi
                               deploy::DeployCommand,        // deploy
                               formula::FormulaCommand,      // formula
                               login::LoginArgs,             // login
                               whoami::WhoamiArgs,           // whoami
                               workspace::WorkspaceCommand,  // workspace
                               table::TableCommand,          // table
                               entry::EntryCommand,          // entry
                               query::QueryArgs,             // query
                               data::ImportArgs,             // import
                               data::ExportArgs,             // export
                               pipeline::PipelineCommand,    // pipeline
                               diagnose::DiagnoseArgs,       // diagnose
                               task::TaskCommand,            // task
                               derive::DeriveCommand,        // derive
                               tasks::TasksCommand,          // tasks
                               migrate::MigrateCommand,      // migrate
                               ledger::LogArgs,              // log
                               ledger::ContextArgs,          // context
                               doctor::DoctorArgs>           // doctor
{
  using variant::variant;
};

// The parsed command line.
struct Args {
  Commands command;

  // The root command with its whole tree; reads the environment variables that arguments
  // declare from `env` (once, now).
  static Command command_tree(const Env& env);
  // Turns the root's matches into `Args`: the matched top-level name selects the variant.
  static Extracted<Args> from_arg_matches(const Matches& m);
};

// The result of an in-process parse: either `args`, or how the process is to end (`status` 0
// with help/version text on `out`, or 2 with a usage error or a bare group's help on `err`).
struct ParseOutcome {
  std::optional<Args> args;
  int status = 0;
  std::string out;
  std::string err;
};

// Parses `argv` (argv[0] is the program path) with the environment `env`, without colour and
// without ending the process.
ParseOutcome parse(std::vector<std::string> argv, const Env& env);

// Parses the process's arguments against the process environment. Returns the `Args` on
// success; otherwise prints the outcome (colour only on a terminal, and only when `NO_COLOR` is
// unset or empty) and ends the process with status 0 or 2. Never returns an error.
Args parse_or_exit(int argc, char** argv);

}  // namespace quorvex::cli::grammar
