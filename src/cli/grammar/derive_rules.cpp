// The subcommands of `derive` that act on a recipe's rule layer (disable, enable, unlock) and
// rule on changes parked for review (`pending approve`, `pending reject`).
#include "cli/grammar/derive_subcommands.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar::derive::detail {
namespace {

// Declares the rule-layer subcommands and the nested group `pending`, and reads both back. Two
// local factories extend `recipe_command`: one adds a required `--reason` for `disable`, `enable`
// and `unlock`, the other an optional one for the two verdicts. The first three share one record
// and one extractor, so their caller must tell them apart by the matched subcommand name, whereas
// `extract_pending` wraps its record in `Approve` or `Reject` and the type carries the choice.
constexpr char kDeriveDisableAbout[] =
    "Stop a line (人侧否决 · WP2). Not a delete: accepted rows, the standard and the goldens are "
    "frozen exactly as they are, pull and submit are refused, and `enable` puts it back. Use it "
    "when the output is wrong and you want the burning to stop before you know the fix";
constexpr char kDeriveEnableAbout[] = "Lift a `disable` (WP2)";
constexpr char kDeriveUnlockAbout[] =
    "Re-open a rule layer the frequency lock closed (WP6). The data layer is never locked — pull / "
    "submit keep working throughout";
constexpr char kDerivePendingAbout[] =
    "Rule on a golden change the self-release tripwire parked (WP6)";
constexpr char kDerivePendingApproveAbout[] =
    "Approve the parked change — you are confirming the golden really was mislabeled. It applies "
    "verbatim and bumps the recipe version";
constexpr char kDerivePendingRejectAbout[] =
    "Reject it — the gate stays; the line's output has to move instead";
constexpr char kDeriveReasonReasonHelp[] =
    "Why. Required — it lands on the rule-layer timeline for anyone to read";
constexpr char kDerivePendingReasonHelp[] =
    "Optional note on the verdict; the requester's reason is already on the record";

Command verdict_command(const char* name, const char* about) {
  Command cmd = recipe_command(name, about);
  // Optional: the requester's reason is already on record.
  cmd.arg(Arg::option("reason", ValueType::kText).help(kDerivePendingReasonHelp));
  return cmd;
}

// Expects the matches of `approve` or `reject`. The node of `pending` declares no arguments of its
// own, so passing its matches would abort on the first id looked up.
Extracted<DerivePendingArgs> extract_verdict(const Matches& m) {
  DerivePendingArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  // `opt_text` maps an absent option to nullopt, where `text` would report a missing argument. An
  // explicitly empty `--reason ""` still arrives as an empty string, not as nullopt.
  a.reason = m.opt_text("reason");
  return a;
}

Command reason_command(const char* name, const char* about) {
  Command cmd = recipe_command(name, about);
  // Every rule-layer action carries its own justification.
  cmd.arg(Arg::option("reason", ValueType::kText).help(kDeriveReasonReasonHelp).required());
  return cmd;
}

}  // namespace

Command disable_command() { return reason_command("disable", kDeriveDisableAbout); }
Command enable_command() { return reason_command("enable", kDeriveEnableAbout); }
Command unlock_command() { return reason_command("unlock", kDeriveUnlockAbout); }

// The connection flags and `derivation` belong to each leaf, not to the group, so they are typed
// after `approve` or `reject`.
Command pending_command() {
  Command cmd("pending", kDerivePendingAbout);
  cmd.subcommand(verdict_command("approve", kDerivePendingApproveAbout));
  cmd.subcommand(verdict_command("reject", kDerivePendingRejectAbout));
  return cmd;
}

Extracted<DeriveReasonArgs> extract_reason(const Matches& m) {
  DeriveReasonArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.derivation = QX_TRY(m.text("derivation"));
  a.reason = QX_TRY(m.text("reason"));
  return a;
}

Extracted<DerivePendingCommand> extract_pending(const Matches& m) {
  // `name` and `sub` both point into `m`, which owns the nested matches, so they are usable only
  // while `m` lives. If no subcommand was matched, the error leaves through `QX_TRY`.
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "approve") return Approve{QX_TRY(extract_verdict(*sub))};
  if (name == "reject") return Reject{QX_TRY(extract_verdict(*sub))};
  // The names compared above must equal those given in `pending_command`; a subcommand added there
  // without a branch here ends up at this error.
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::derive::detail
