/*
 * Settles url, token and workspace by taking the first non-blank candidate in a fixed order: typed
 * flag, environment variable, then stored values. The settings file is loaded first and a failure
 * there ends the resolution, whereas a binding that cannot be read merely counts as absent.
 */
#include "cli/connection.hpp"

#include "cli/config.hpp"
#include "cli/env.hpp"

namespace quorvex::cli {

std::optional<std::string> first_non_blank(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b,
                                           const std::optional<std::string>& c) {
  // Pointers keep the loop from copying the candidates; only the winner is copied, with its
  // surrounding white space intact.
  for (const auto* v : {&a, &b, &c}) {
    if (*v && !is_blank(**v)) return **v;
  }
  return std::nullopt;
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

platform::Result<ResolvedConnection> resolve_connection(const ConnArgs& flags) {
  Config config = QX_TRY(load_config());
  std::optional<ProjectBinding> binding = read_project_binding();

  ResolvedConnection out;
  out.url =
      strip_trailing_slashes(first_non_blank(flags.url, env_non_blank("QUORVEX_URL"), config.url)
                                 .value_or(std::string(grammar::kLocalDefaultUrl)));

  auto env_token = env_non_blank("QUORVEX_TOKEN");
  out.token = first_non_blank(flags.token, env_token, config.token);
  // A token flag that was typed, even blank, means the settings user may not own the token.
  if (!flags.token && !env_token) out.user_id = config.user_id;

  std::optional<std::string> binding_ws = binding ? binding->workspace : std::nullopt;
  out.workspace = first_non_blank(flags.workspace, env_non_blank("QUORVEX_WORKSPACE"), binding_ws);
  // The settings workspace is the fourth candidate and the helper takes three, so it gets its own
  // call, which also drops a blank value.
  if (!out.workspace) out.workspace = first_non_blank(config.workspace, std::nullopt, std::nullopt);

  if (auto task = env_non_blank("QUORVEX_TASK")) {
    out.task = std::move(task);
  } else if (binding && binding->task && !is_blank(*binding->task)) {
    out.task = binding->task;
  }
  // Searched for separately, so the path is reported even when the binding there could not be
  // parsed.
  out.binding_path = find_project_binding();
  return out;
}

}  // namespace quorvex::cli
