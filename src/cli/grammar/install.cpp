// The `install` command tree and its record.
#include "cli/grammar/install.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::install {

// Declares the `install` command and copies its matches into an InstallArgs, with no subcommand to
// dispatch on. The switches are independent in the grammar, so `--skip-bin` and `--skip-skill`
// style combinations are not rejected here.
Command command(const Env&) {
  Command cmd("install",
              "Install the front door: put `quorvex` on PATH and lay the agent skill into "
              "`~/.claude/skills/quorvex` (+ Codex `~/.codex/skills/quorvex` and the shared "
              "`~/.agents/skills/quorvex`, whichever roots exist), stamped with this CLI's "
              "version. Idempotent — re-run to update");
  cmd.arg(Arg::flag("skip_bin").help("Skip the binary half (lay the skill down only)"));
  cmd.arg(Arg::flag("skip_skill").help("Skip the skill half (install the binary only)"));
  cmd.arg(
      Arg::flag("force").help("Re-write every skill file even when the digest already matches"));
  cmd.arg(Arg::option("bin_dir", ValueType::kPath)
              .help("Directory to install the binary into. Defaults to the directory of the "
                    "`quorvex` already on `PATH`, else `~/.local/bin`"));
  cmd.arg(Arg::flag("no_build")
              .help("When running from a repository checkout, do not shell out to the "
                    "checkout's release build first; install the running binary as it is"));
  return cmd;
}

// Each flag is read through QX_TRY, so the first failed lookup ends the extraction with its error
// and no partly filled record is returned.
Extracted<InstallArgs> extract(const Matches& m) {
  InstallArgs a;
  a.skip_bin = QX_TRY(m.flag("skip_bin"));
  a.skip_skill = QX_TRY(m.flag("skip_skill"));
  a.force = QX_TRY(m.flag("force"));
  // An empty optional is how the record says that no directory was named; the fallback described
  // in the help text is not worked out in the grammar.
  a.bin_dir = m.opt_path("bin_dir");
  a.no_build = QX_TRY(m.flag("no_build"));
  return a;
}

}  // namespace quorvex::cli::grammar::install
