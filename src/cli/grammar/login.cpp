// The `login` command tree and its record.
#include "cli/grammar/login.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::login {

// Declares the `login` command and copies its matches into a LoginArgs. The ways of logging in are
// told apart by which of `user_id`, `new_dev_user` and `token` is set, and the conflict rules keep
// them from being combined. Values without a default stay optional in the record, so absence is
// still visible after extraction.
Command command(const Env& env) {
  Command cmd("login", "Authenticate: dev login or store an existing token");
  cmd.arg(Arg::option("url", ValueType::kText)
              .help("Base URL of the target server (also persisted for later commands)")
              .env("QUORVEX_URL", env));
  cmd.arg(Arg::option("user_id", ValueType::kText)
              .help("Dev (password-less) login: exchange this user id for a session token via "
                    "`POST /v1/auth:login`")
              .conflicts_with("token")
              .conflicts_with("new_dev_user"));
  cmd.arg(Arg::flag("new_dev_user")
              .help("Dev bootstrap: mint a brand-new identity and log in as it. For a local "
                    "`quorvex-server` you just started and have no account on — the server "
                    "provisions a default workspace on first login. Rejected by any server that "
                    "does not serve the dev login route")
              .conflicts_with("token"));
  // No environment fallback is declared for the token, unlike in `formula recompute`, so the
  // grammar takes it from the command line alone.
  cmd.arg(Arg::option("token", ValueType::kText)
              .help("Store an already-minted bearer token / API key directly (no server "
                    "round-trip)")
              .conflicts_with("user_id"));
  cmd.arg(Arg::flag("no_save").help(
      "Mint the token and print it — do **not** touch `~/.config/quorvex/config.json`. This is "
      "the way to reach a second server without repointing the machine: the printed `export` "
      "lines feed `QUORVEX_URL`/`QUORVEX_TOKEN` for that shell only"));
  cmd.arg(Arg::flag("no_browser")
              .help("Pairing only: print the approval link instead of opening a browser. For a "
                    "machine with no display — an SSH session, a container, CI"));
  cmd.arg(Arg::option("ttl_seconds", ValueType::kU64)
              .help("Session TTL in seconds (dev login only). Defaults to the 7-day maximum"));
  cmd.arg(Arg::option("timeout_secs", ValueType::kU64)
              .help("Request timeout in seconds")
              .default_value("30"));
  return cmd;
}

Extracted<LoginArgs> extract(const Matches& m) {
  LoginArgs a;
  a.url = m.opt_text("url");
  a.user_id = m.opt_text("user_id");
  a.new_dev_user = QX_TRY(m.flag("new_dev_user"));
  a.token = m.opt_text("token");
  a.no_save = QX_TRY(m.flag("no_save"));
  a.no_browser = QX_TRY(m.flag("no_browser"));
  // Left empty when the option is absent, because the 7-day figure appears just in the help text
  // and is not a declared default.
  a.ttl_seconds = m.opt_u64("ttl_seconds");
  a.timeout_secs = QX_TRY(m.u64("timeout_secs"));
  return a;
}

}  // namespace quorvex::cli::grammar::login
