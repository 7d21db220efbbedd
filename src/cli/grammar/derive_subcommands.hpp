// The subcommands of `derive` by family of action, assembled into the group by derive.cpp.
#pragma once

#include "cli/grammar/derive.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::derive::detail {

// The help text of the positional `DERIVATION` wherever it carries no further words.
inline constexpr char kDerivationHelp[] = "Derivation id (`drv_…`)";

// A subcommand acting on one recipe: the connection flags, then the required positional
// `DERIVATION` (derive_lifecycle.cpp).
Command recipe_command(const char* name, const char* about,
                       const char* derivation_help = kDerivationHelp);

// Acting on one recipe's lifecycle (derive_lifecycle.cpp).
Command status_command();
Command resume_command();
Command update_goldens_command();
Command result_table_command();
Command revise_command();
Command override_command();
Extracted<DeriveStatusArgs> extract_status(const Matches& m);
Extracted<DeriveResumeArgs> extract_resume(const Matches& m);
Extracted<DeriveUpdateGoldensArgs> extract_update_goldens(const Matches& m);
Extracted<DeriveResultTableArgs> extract_result_table(const Matches& m);
Extracted<DeriveReviseArgs> extract_revise(const Matches& m);
Extracted<DeriveOverrideArgs> extract_override(const Matches& m);

// Rule-layer actions and verdicts on parked changes (derive_rules.cpp).
Command disable_command();
Command enable_command();
Command unlock_command();
Command pending_command();
Extracted<DeriveReasonArgs> extract_reason(const Matches& m);
Extracted<DerivePendingCommand> extract_pending(const Matches& m);

}  // namespace quorvex::cli::grammar::derive::detail
