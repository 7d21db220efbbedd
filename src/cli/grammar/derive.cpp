// The `derive` group: its tree, `derive create`, and the dispatch to every subcommand's record.
#include "cli/grammar/derive.hpp"

#include "cli/grammar/derive_subcommands.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar::derive {
namespace {

// Builds the tree for derivation recipes and turns its matches into one variant that names the
// action and carries its arguments. `create` is declared and extracted here, while the other
// subcommands come from `detail` functions that pair a builder with an extractor. After parsing,
// `extract` compares the matched name with fixed strings, so a name changed in a builder must
// change there too. Files, column lists and reasons are only passed on, not opened or interpreted.
constexpr char kDeriveAbout[] = "Derivation recipes (prompt + output contract + golden rows)";
constexpr char kDeriveCreateAbout[] =
    "Create a derivation recipe: prompt + output contract + golden rows. With `--draft`, the line "
    "waits for a person to sign the goldens off before it hands out any work — use it when you "
    "wrote those answers";
constexpr char kDeriveCreateTargetHelp[] = "Target sheet id (accepted rows are written here)";
constexpr char kDeriveCreateSourceHelp[] = "Source sheet id (rows to extract from)";
constexpr char kDeriveCreateNameHelp[] = "Recipe name";
// A raw literal, so the quotation marks in the text need no escaping. It ends at the first closing
// parenthesis followed by `qx"`, a sequence the text itself must not contain.
constexpr char kDeriveCreatePurposeHelp[] =
    R"qx(What this line is **for**, in the requester's own words — pass their sentence through verbatim ("我想分析 AI 应用趋势然后做新产品"), do not summarize it into your own. The columns you designed are a *function* of it, so the person approving the draft has to see the input next to the output; so does whoever revises the line six months from now)qx";
constexpr char kDeriveCreatePromptFileHelp[] = "File containing the extraction prompt";
constexpr char kDeriveCreateColumnsHelp[] =
    "Output columns as `code:kind[:required]`, comma-separated — e.g. "
    "`need:text:required,score:number`";
constexpr char kDeriveCreateGoldenFileHelp[] =
    R"qx(JSON file with golden rows: `[{"sourceEntryId":"ent_…","expected":{"need":{"text":"…"}}}]`)qx";
constexpr char kDeriveCreateDraftHelp[] =
    R"qx(Draft the line for a person to review instead of opening it. Use this whenever YOU wrote the golden answers: the line is built in full but hands out no work until someone reads those answers and approves them in the canvas ("批准,开闸"). Tell the person to go do that — there is no CLI command for it, deliberately: an agent that could approve its own answer sheet has not been checked by anyone)qx";

Command create_command() {
  Command cmd("create", kDeriveCreateAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::option("target", ValueType::kText).help(kDeriveCreateTargetHelp).required());
  cmd.arg(Arg::option("source", ValueType::kText).help(kDeriveCreateSourceHelp).required());
  cmd.arg(Arg::option("name", ValueType::kText).help(kDeriveCreateNameHelp).required());
  cmd.arg(Arg::option("purpose", ValueType::kText).help(kDeriveCreatePurposeHelp));
  // Only the location is taken, for this file and the golden rows alike. Their contents play no
  // part in building the record.
  cmd.arg(
      Arg::option("prompt_file", ValueType::kPath).help(kDeriveCreatePromptFileHelp).required());
  // One text: the derive handler splits and checks the column list.
  cmd.arg(Arg::option("columns", ValueType::kText).help(kDeriveCreateColumnsHelp).required());
  cmd.arg(
      Arg::option("golden_file", ValueType::kPath).help(kDeriveCreateGoldenFileHelp).required());
  cmd.arg(Arg::flag("draft").help(kDeriveCreateDraftHelp));
  return cmd;
}

Extracted<DeriveCreateArgs> extract_create(const Matches& m) {
  DeriveCreateArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.target = QX_TRY(m.text("target"));
  a.source = QX_TRY(m.text("source"));
  a.name = QX_TRY(m.text("name"));
  // The one text of this record that may be absent: an omitted purpose stays empty, while the
  // other texts and both paths are declared required.
  a.purpose = m.opt_text("purpose");
  a.prompt_file = QX_TRY(m.path("prompt_file"));
  // For example, `need:text:required,score:number` describes two columns but is stored here as a
  // single string, comma included.
  a.columns = QX_TRY(m.text("columns"));
  a.golden_file = QX_TRY(m.path("golden_file"));
  a.draft = QX_TRY(m.flag("draft"));
  return a;
}

}  // namespace

// Adding a subcommand takes three matching steps: register it here, give `DeriveCommand` an
// alternative for it, and add a branch to `extract`.
Command command(const Env&) {
  Command cmd("derive", kDeriveAbout);
  cmd.subcommand(create_command());
  cmd.subcommand(detail::status_command());
  cmd.subcommand(detail::resume_command());
  cmd.subcommand(detail::update_goldens_command());
  cmd.subcommand(detail::result_table_command());
  cmd.subcommand(detail::disable_command());
  cmd.subcommand(detail::enable_command());
  cmd.subcommand(detail::unlock_command());
  cmd.subcommand(detail::revise_command());
  cmd.subcommand(detail::override_command());
  cmd.subcommand(detail::pending_command());
  return cmd;
}

Extracted<DeriveCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "create") return QX_TRY(extract_create(*sub));
  if (name == "status") return QX_TRY(detail::extract_status(*sub));
  if (name == "resume") return QX_TRY(detail::extract_resume(*sub));
  if (name == "update-goldens") return QX_TRY(detail::extract_update_goldens(*sub));
  if (name == "result-table") return QX_TRY(detail::extract_result_table(*sub));
  // `extract_reason` fills the same record for three actions, and that record is not itself an
  // alternative of `DeriveCommand`. The braces put it into the base part of `Disable`, so `derive
  // disable` and `derive enable` with equal arguments still give different variants. Without the
  // wrapping the action would be lost.
  if (name == "disable") return Disable{QX_TRY(detail::extract_reason(*sub))};
  if (name == "enable") return Enable{QX_TRY(detail::extract_reason(*sub))};
  if (name == "unlock") return Unlock{QX_TRY(detail::extract_reason(*sub))};
  if (name == "revise") return QX_TRY(detail::extract_revise(*sub));
  if (name == "override") return QX_TRY(detail::extract_override(*sub));
  // This is a group within the group: the value is itself a variant, `Approve` or `Reject`, so a
  // handler has to look inside twice to learn the action.
  if (name == "pending") return QX_TRY(detail::extract_pending(*sub));
  // Catches a name that is registered in the tree but has no branch above, and returns it as an
  // extraction error.
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::derive
