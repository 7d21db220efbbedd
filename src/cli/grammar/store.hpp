// Grammar of the `store` group: inspection of the record store in a local data directory.
#pragma once

#include <filesystem>
#include <variant>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::store {

// The record of `store check`. `data_dir`: the flag, else `QUORVEX_DATA_DIR`, else "data";
// a relative path stays relative.
struct CheckArgs {
  std::filesystem::path data_dir;

  bool operator==(const CheckArgs&) const = default;
};

// Variants in declaration order: `Check`.
struct StoreCommand : std::variant<CheckArgs> {
  using variant::variant;
};

Command command(const Env& env);
Extracted<StoreCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::store
