// The `whoami` command tree and its record.
#include "cli/grammar/whoami.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::whoami {

Command command(const Env&) {
  Command cmd("whoami", "Print the current principal (`GET /v1/auth/me`)");
  add_conn_args(cmd);
  return cmd;
}

Extracted<WhoamiArgs> extract(const Matches& m) {
  WhoamiArgs a;
  a.conn = QX_TRY(extract_conn(m));
  return a;
}

}  // namespace quorvex::cli::grammar::whoami
