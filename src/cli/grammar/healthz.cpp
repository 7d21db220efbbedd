// The `healthz` command tree and its record.
#include "cli/grammar/healthz.hpp"

#include "cli/grammar/defaults.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::grammar::healthz {

// Declares the `healthz` command and copies its matches into a HealthzArgs. Both options carry
// defaults, so extract() reads them as mandatory values.
Command command(const Env& env) {
  Command cmd("healthz", "Remote healthz probe");
  cmd.arg(Arg::option("url", ValueType::kText)
              .help("Base URL of the target server. `/healthz` is appended")
              .default_value(std::string(kLocalDefaultUrl))
              .env("QUORVEX_URL", env));
  cmd.arg(Arg::option("timeout_secs", ValueType::kU64)
              .help("Request timeout in seconds")
              .default_value("5"));
  return cmd;
}

Extracted<HealthzArgs> extract(const Matches& m) {
  HealthzArgs a;
  a.url = QX_TRY(m.text("url"));
  a.timeout_secs = QX_TRY(m.u64("timeout_secs"));
  return a;
}

}  // namespace quorvex::cli::grammar::healthz
