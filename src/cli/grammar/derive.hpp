// Grammar of the `derive` group: creating derivation recipes and every human action on them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/conn.hpp"
#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::derive {

// The record of `derive create`. `columns` is one text, split by the handler, not here.
struct DeriveCreateArgs {
  ConnArgs conn;
  std::string target;
  std::string source;
  std::string name;
  std::optional<std::string> purpose;
  std::filesystem::path prompt_file;
  std::string columns;
  std::filesystem::path golden_file;
  bool draft = false;

  bool operator==(const DeriveCreateArgs&) const = default;
};

struct DeriveStatusArgs {
  ConnArgs conn;
  std::string derivation;

  bool operator==(const DeriveStatusArgs&) const = default;
};

struct DeriveResumeArgs {
  ConnArgs conn;
  std::string derivation;
  std::string reason;

  bool operator==(const DeriveResumeArgs&) const = default;
};

struct DeriveUpdateGoldensArgs {
  ConnArgs conn;
  std::string derivation;
  std::filesystem::path golden_file;
  std::string reason;

  bool operator==(const DeriveUpdateGoldensArgs&) const = default;
};

struct DeriveResultTableArgs {
  ConnArgs conn;
  std::string derivation;
  std::string name;

  bool operator==(const DeriveResultTableArgs&) const = default;
};

struct DeriveReviseArgs {
  ConnArgs conn;
  std::string derivation;
  std::filesystem::path prompt_file;
  std::string reason;

  bool operator==(const DeriveReviseArgs&) const = default;
};

// The record of `derive override`; `set` keeps every `code=value` text whole, in order.
struct DeriveOverrideArgs {
  ConnArgs conn;
  std::string derivation;
  std::string row;
  std::vector<std::string> set;
  std::string reason;

  bool operator==(const DeriveOverrideArgs&) const = default;
};

// Shared by `disable`, `enable` and `unlock`: the variant alone tells the action.
struct DeriveReasonArgs {
  ConnArgs conn;
  std::string derivation;
  std::string reason;

  bool operator==(const DeriveReasonArgs&) const = default;
};

// Shared by `pending approve` and `pending reject`.
struct DerivePendingArgs {
  ConnArgs conn;
  std::string derivation;
  std::optional<std::string> reason;

  bool operator==(const DerivePendingArgs&) const = default;
};

// One type per variant where records are shared, so that the variant alone tells the action.
struct Disable : DeriveReasonArgs {
  bool operator==(const Disable&) const = default;
};
struct Enable : DeriveReasonArgs {
  bool operator==(const Enable&) const = default;
};
struct Unlock : DeriveReasonArgs {
  bool operator==(const Unlock&) const = default;
};
struct Approve : DerivePendingArgs {
  bool operator==(const Approve&) const = default;
};
struct Reject : DerivePendingArgs {
  bool operator==(const Reject&) const = default;
};

// Variants in declaration order: `Approve`, `Reject`.
struct DerivePendingCommand : std::variant<Approve, Reject> {
  using variant::variant;
};

// Variants in declaration order: `Create`, `Status`, `Resume`, `UpdateGoldens`, `ResultTable`,
// `Disable`, `Enable`, `Unlock`, `Revise`, `Override`, `Pending`.
struct DeriveCommand
    : std::variant<DeriveCreateArgs, DeriveStatusArgs, DeriveResumeArgs, DeriveUpdateGoldensArgs,
                   DeriveResultTableArgs, Disable, Enable, Unlock, DeriveReviseArgs,
                   DeriveOverrideArgs, DerivePendingCommand> {
  using variant::variant;
};

// The `derive` group with its eleven subcommands; it declares no environment fallback.
Command command(const Env& env);

// Fills the enumeration from the matches of `derive`.
Extracted<DeriveCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::derive
