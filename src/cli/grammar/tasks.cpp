// The `tasks` command tree and its records.
#include "cli/grammar/tasks.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::tasks {
namespace {

// Declares the two halves of a round trip, pulling the rows of a derivation to disk and submitting
// computed rows back, and turns the matches into PullArgs or SubmitArgs. The argument ids in each
// builder are the keys its extractor uses. Arguments that are required or have a default are read
// into plain fields, while `limit` and `batch_id` arrive as optionals. No directory is created and
// no file is opened here.
constexpr char kTasksAbout[] =
    "Delegated computation: pull rows to disk, submit results with credentials for golden-checked "
    "acceptance";
constexpr char kTasksPullAbout[] =
    "Pull the recipe + pending source rows to disk for local computation";
constexpr char kTasksSubmitAbout[] = "Submit computed rows (JSONL) with credentials for acceptance";
constexpr char kTasksDerivationHelp[] = "Derivation id (`drv_…`)";
constexpr char kTasksPullOutHelp[] = "Output directory — writes `recipe.json` + `rows.jsonl`";
constexpr char kTasksPullLimitHelp[] = "Max pending rows to pull (goldens always included on top)";
constexpr char kTasksSubmitPromptHashHelp[] =
    "Credential: prompt hash you computed against (from `recipe.json`)";
constexpr char kTasksSubmitModelHelp[] = "Credential: model that produced the extraction";
constexpr char kTasksSubmitBatchIdHelp[] =
    "Idempotency key. Auto-generated when omitted; reuse only to retry a *rejected* batch after "
    "fixing it (accepted ids are burned)";
// The custom delimiter `qx` lets the JSON sample keep its quotes as written; in an ordinary
// literal each inner quote would need a backslash.
constexpr char kTasksSubmitFileHelp[] =
    R"qx(JSONL file: one `{"sourceEntryId":"ent_…","cells":{code:value}}` per line)qx";

Command pull_command() {
  Command cmd("pull", kTasksPullAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::positional("derivation", ValueType::kText).help(kTasksDerivationHelp).required());
  // The one short option of the whole command tree.
  cmd.arg(Arg::option("out", ValueType::kPath)
              .help(kTasksPullOutHelp)
              .short_flag('o')
              .default_value("batch"));
  // No default is declared, so an omitted limit can be told apart from a number the user gave.
  cmd.arg(Arg::option("limit", ValueType::kUsize).help(kTasksPullLimitHelp));
  return cmd;
}

Command submit_command() {
  Command cmd("submit", kTasksSubmitAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::positional("derivation", ValueType::kText).help(kTasksDerivationHelp).required());
  cmd.arg(Arg::positional("file", ValueType::kPath).help(kTasksSubmitFileHelp).required());
  // Marked required, which is why extract_submit can read it into a plain string rather than an
  // optional.
  cmd.arg(Arg::option("prompt_hash", ValueType::kText).help(kTasksSubmitPromptHashHelp).required());
  cmd.arg(Arg::option("model", ValueType::kText).help(kTasksSubmitModelHelp).required());
  cmd.arg(Arg::option("batch_id", ValueType::kText).help(kTasksSubmitBatchIdHelp));
  return cmd;
}

Extracted<PullArgs> extract_pull(const Matches& m) {
  PullArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  // The declared default supplies a path when the option is absent: the record then holds `batch`.
  a.out = QX_TRY(m.path("out"));
  a.limit = m.opt_usize("limit");
  return a;
}

Extracted<SubmitArgs> extract_submit(const Matches& m) {
  SubmitArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  a.file = QX_TRY(m.path("file"));
  a.prompt_hash = QX_TRY(m.text("prompt_hash"));
  a.model = QX_TRY(m.text("model"));
  // An omitted key stays an empty optional; none is generated at this step.
  a.batch_id = m.opt_text("batch_id");
  return a;
}

}  // namespace

Command command(const Env&) {
  Command cmd("tasks", kTasksAbout);
  cmd.subcommand(pull_command());
  cmd.subcommand(submit_command());
  return cmd;
}

Extracted<TasksCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "pull") return QX_TRY(extract_pull(*sub));
  if (name == "submit") return QX_TRY(extract_submit(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::tasks
