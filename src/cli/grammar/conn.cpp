// The four connection flags: declaration and read-back.
#include "cli/grammar/conn.hpp"

#include <string>

#include "cli/grammar/defaults.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar {

// Declares the connection flags on a command and reads them back after parsing, by the same ids,
// so `extract_conn` fits only commands built with this function. Just the time-out has a default;
// the other three stay empty when omitted, which lets later resolution tell an omitted flag from a
// typed one.
Command& add_conn_args(Command& cmd) {
  cmd.arg(Arg::option("url", ValueType::kText)
              .help("Base URL of the target server. Falls back to `QUORVEX_URL`, then the config "
                    "file, then `" +
                    std::string(kLocalDefaultUrl) + "`"));
  cmd.arg(Arg::option("token", ValueType::kText)
              .help("Bearer token. Falls back to `QUORVEX_TOKEN`, then the config file"));
  cmd.arg(Arg::option("workspace", ValueType::kText)
              .help("Workspace id (`ws_...`). Falls back to `QUORVEX_WORKSPACE`, then the config "
                    "file"));
  cmd.arg(Arg::option("timeout_secs", ValueType::kU64)
              .help("Request timeout in seconds")
              .default_value("30"));
  return cmd;
}

Extracted<ConnArgs> extract_conn(const Matches& m) {
  ConnArgs c;
  c.url = m.opt_text("url");
  c.token = m.opt_text("token");
  c.workspace = m.opt_text("workspace");
  // Overwrites the record's own 30 even when the flag is omitted, because the declared default
  // supplies the value.
  c.timeout_secs = QX_TRY(m.u64("timeout_secs"));
  return c;
}

}  // namespace quorvex::cli::grammar
