// The `store` command tree and its record.
#include "cli/grammar/store.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::store {
namespace {

// Declares the `store` group with its `check` subcommand and turns the parsed matches into a
// StoreCommand. The id `data_dir` must be spelled alike in check_command and extract_check, since
// the value is read back by that string.
Command check_command(const Env& env) {
  Command cmd("check",
              "Open the store and print key counts + WAL size. Used pre-deploy to confirm the WAL "
              "is replay-clean");
  cmd.arg(Arg::option("data_dir", ValueType::kPath)
              .help("Data directory. Same convention as the server's `store.data_dir`: contains "
                    "`wal/` + `oss/` subdirectories")
              .default_value("data")
              .env("QUORVEX_DATA_DIR", env));
  return cmd;
}

Extracted<CheckArgs> extract_check(const Matches& m) {
  CheckArgs a;
  a.data_dir = QX_TRY(m.path("data_dir"));
  return a;
}

}  // namespace

Command command(const Env& env) {
  Command cmd("store", "Local store inspection");
  cmd.subcommand(check_command(env));
  return cmd;
}

// Branches on the name that check_command gave its Command; a name without a branch here becomes
// an invalid_subcommand error.
Extracted<StoreCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "check") return QX_TRY(extract_check(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::store
