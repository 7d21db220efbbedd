#include "cli/commands/auth.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/terminal_text.hpp"

namespace quorvex::cli::commands::auth {

platform::Result<void> whoami(const ConnArgs& conn) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  Json me = QX_TRY(client.get("/v1/auth/me"));
  // One line is one answer: the server's texts may not break it or drive the terminal.
  std::string kind = terminal_safe_line(string_field(me, "kind", "?"));
  bool has_user = me.is_object() && me.contains("userId") && me["userId"].is_string();
  if (has_user) {
    print_out(fmt::format("kind={} userId={}\n", kind,
                          terminal_safe_line(me["userId"].get<std::string>())));
  } else {
    print_out(fmt::format("kind={}\n", kind));
  }
  return {};
}

}  // namespace quorvex::cli::commands::auth
