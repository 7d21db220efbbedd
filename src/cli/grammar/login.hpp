// Grammar of the top-level `login` command: storing a token, dev login or dev bootstrap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::login {

// The record of `quorvex login`. At most one of `user_id`, `new_dev_user` and `token` is set
// after parsing. `url` is the flag, else `QUORVEX_URL`, else nothing.
struct LoginArgs {
  std::optional<std::string> url;
  std::optional<std::string> user_id;
  bool new_dev_user = false;
  std::optional<std::string> token;
  bool no_save = false;
  bool no_browser = false;
  std::optional<std::uint64_t> ttl_seconds;
  std::uint64_t timeout_secs = 30;

  bool operator==(const LoginArgs&) const = default;
};

Command command(const Env& env);
Extracted<LoginArgs> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::login
