// The `diagnose` command tree and its record.
#include "cli/grammar/diagnose.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::diagnose {
namespace {

// Defines the `diagnose` node and copies its three matched values into `DiagnoseArgs`; the
// repository itself is not touched.
constexpr char kDiagnoseAbout[] =
    "Repo-workflow self-diagnosis (offline, git only): does process discipline live in files the "
    "executor keeps rewriting?";
constexpr char kDiagnosePathHelp[] =
    "Repository to inspect (any path inside it). Defaults to the cwd";
constexpr char kDiagnoseMaxCommitsHelp[] = "Inspect at most this many recent commits";
constexpr char kDiagnoseJsonHelp[] = "Emit machine-readable JSON instead of the report";

}  // namespace

Command command(const Env&) {
  Command cmd("diagnose", kDiagnoseAbout);
  // The default fills the slot when the positional is omitted, so `path("path")` in `extract` does
  // not report it missing.
  cmd.arg(Arg::positional("path", ValueType::kPath).help(kDiagnosePathHelp).default_value("."));
  // Defaults are declared as text and converted on read-back, so this must be a valid `kUsize`.
  // The same number initialises `DiagnoseArgs::max_commits`; change both together.
  cmd.arg(Arg::option("max_commits", ValueType::kUsize)
              .help(kDiagnoseMaxCommitsHelp)
              .default_value("2000"));
  cmd.arg(Arg::flag("json").help(kDiagnoseJsonHelp));
  return cmd;
}

Extracted<DiagnoseArgs> extract(const Matches& m) {
  DiagnoseArgs a;
  a.path = QX_TRY(m.path("path"));
  a.max_commits = QX_TRY(m.usize("max_commits"));
  a.json = QX_TRY(m.flag("json"));
  return a;
}

}  // namespace quorvex::cli::grammar::diagnose
