// The root command, the top-level dispatch of extraction, and the two parse entry points.
#include "cli/grammar/args.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/grammar/defaults.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar {
namespace {

// One row of the command table: how to build the top-level command and how to extract its
// payload into `Commands`.
struct TopLevel {
  // Extraction finds the row again by this name, so it must equal the name of the command that
  // `build` makes.
  std::string_view name;
  Command (*build)(const Env&);
  // Receives the matches of the subcommand itself, not those of the root.
  Extracted<Commands> (*extract)(const Matches&);
};

// The extractors return different payload types. Taking the function as a template argument turns
// each into a plain function of one shared signature, whose address fits in the table. An error
// passes through unchanged.
template <auto Extract>
Extracted<Commands> lift(const Matches& m) {
  auto r = Extract(m);
  if (!r) return std::unexpected(std::move(r).error());
  return Commands(std::move(*r));
}

// Both the building of the tree and the extraction walk this table, so one row is enough to add a
// command to both, and the row order is the order in which subcommands are added to the root.
constexpr TopLevel kTopLevel[] = {
    {"install", &install::command, &lift<&install::extract>},
    {"store", &store::command, &lift<&store::extract>},
    {"columnar", &columnar::command, &lift<&columnar::extract>},
    {"healthz", &healthz::command, &lift<&healthz::extract>},
    {"openapi", &openapi::command, &lift<&openapi::extract>},
    {"deploy", &deploy::command, &lift<&deploy::extract>},
    {"formula", &formula::command, &lift<&formula::extract>},
    {"login", &login::command, &lift<&login::extract>},
    {"whoami", &whoami::command, &lift<&whoami::extract>},
    {"workspace", &workspace::command, &lift<&workspace::extract>},
    {"table", &table::command, &lift<&table::extract>},
    {"entry", &entry::command, &lift<&entry::extract>},
    {"query", &query::command, &lift<&query::extract>},
    {"import", &data::import_command, &lift<&data::extract_import>},
    {"export", &data::export_command, &lift<&data::extract_export>},
    {"pipeline", &pipeline::command, &lift<&pipeline::extract>},
    {"diagnose", &diagnose::command, &lift<&diagnose::extract>},
    {"task", &task::command, &lift<&task::extract>},
    {"derive", &derive::command, &lift<&derive::extract>},
    {"tasks", &tasks::command, &lift<&tasks::extract>},
    {"migrate", &migrate::command, &lift<&migrate::extract>},
    {"log", &ledger::log_command, &lift<&ledger::extract_log>},
    {"context", &ledger::context_command, &lift<&ledger::extract_context>},
    {"doctor", &doctor::command, &lift<&doctor::extract>},
};

// An empty NO_COLOR counts as unset, while any other value, even "0", turns color off. The
// terminal test is made per descriptor, so redirecting stderr to a file leaves color on stdout
// alone.
bool color_for(int fd, const Env& env) {
  auto it = env.find("NO_COLOR");
  if (it != env.end() && !it->second.empty()) return false;
  return ::isatty(fd) == 1;
}

}  // namespace

Command Args::command_tree(const Env& env) {
  Command root{std::string(kProgramName), std::string(kRootAbout)};
  root.version(std::string(kVersion));
  for (const auto& row : kTopLevel) root.subcommand(row.build(env));
  return root;
}

Extracted<Args> Args::from_arg_matches(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  for (const auto& row : kTopLevel) {
    if (row.name == name) return Args{QX_TRY(row.extract(*sub))};
  }
  // Reached when a matched name has no row in the table.
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

namespace {

// Runs matching, then extraction, and turns a stop in either into a status and text instead of
// exiting. `args` is set on success alone, which is how `parse_or_exit` tells the cases apart.
ParseOutcome parse_styled(const std::vector<std::string>& argv, const Env& env,
                          const RenderStyle& style) {
  ParseOutcome outcome;
  Command root = Args::command_tree(env);
  auto matches = parse_command_line(root, argv, style);
  // A stop while matching may carry text for both streams; a failed extraction fills only `err`.
  if (!matches) {
    outcome.status = matches.error().status;
    outcome.out = std::move(matches.error().out);
    outcome.err = std::move(matches.error().err);
    return outcome;
  }
  auto args = Args::from_arg_matches(*matches);
  if (!args) {
    // The error is rendered against a freshly built root, as the tree that matched may be gone
    // by the time a caller formats it.
    Exit exit = format_extraction_error(Args::command_tree(env), args.error(), style.color_err);
    outcome.status = exit.status;
    outcome.err = std::move(exit.err);
    return outcome;
  }
  outcome.args = std::move(*args);
  return outcome;
}

}  // namespace

// Uses the default style and the given `env`, and neither prints nor exits, so the caller decides
// what to do with the outcome.
ParseOutcome parse(std::vector<std::string> argv, const Env& env) {
  return parse_styled(argv, env, RenderStyle{});
}

// Returns only when parsing succeeded; otherwise it prints the collected text and ends the process
// with the outcome's status.
Args parse_or_exit(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  // One snapshot serves both the color choice and the command tree, so the two see the same
  // variables.
  Env env = environment_snapshot();
  RenderStyle style{.color_out = color_for(STDOUT_FILENO, env),
                    .color_err = color_for(STDERR_FILENO, env)};
  ParseOutcome outcome = parse_styled(words, env, style);
  if (outcome.args) return std::move(*outcome.args);
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(outcome.status);
}

}  // namespace quorvex::cli::grammar
