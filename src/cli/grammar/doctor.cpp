// The `doctor` command tree and its record.
#include "cli/grammar/doctor.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::doctor {

// Defines the `doctor` node and reads it back into `DoctorArgs`. `add_conn_args` here and
// `extract_conn` in `extract` form a pair, and the other ids must match between the two functions
// in spelling and type.
Command command(const Env&) {
  Command cmd("doctor",
              "Three-layer self-check: installed == running? skill == CLI? server capabilities "
              "online? (`--ledger`: the deeper unattributed-write audit.)");
  add_conn_args(cmd);
  cmd.arg(Arg::flag("ledger").help(
      "Inspect the semantic ledger instead: unattributed writes, plus a result-index reverse "
      "check of every derivation target's projection (`projections[].healthy`)"));
  // The default is text that `u64("limit")` converts later; it repeats the initialiser of
  // `DoctorArgs::limit`, so the two must be kept equal.
  cmd.arg(Arg::option("limit", ValueType::kU64)
              .help("Max records to inspect (`--ledger` only — bounds the unattributed-write "
                    "window; the projection check always covers every derivation)")
              .default_value("50"));
  cmd.arg(Arg::flag("repair_projection")
              .help("Rebuild every unhealthy derivation target's projection from its ledger "
                    "payloads (the source of truth), then re-run the check (`--ledger` only)"));
  return cmd;
}

Extracted<DoctorArgs> extract(const Matches& m) {
  DoctorArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.ledger = QX_TRY(m.flag("ledger"));
  a.limit = QX_TRY(m.u64("limit"));
  // The id keeps its underscore although the user types `--repair-projection`. An absent flag
  // reads as false, not as an error.
  a.repair_projection = QX_TRY(m.flag("repair_projection"));
  return a;
}

}  // namespace quorvex::cli::grammar::doctor
