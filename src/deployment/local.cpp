/*
 * Turns deploy, status, scale and log requests for a compose service into one docker compose run
 * apiece. The input is checked first, so a refused name or spec starts no process; deploy hands
 * its checked spec on to scale, which issues the up command. run_compose puts the compose file in
 * front of the arguments and leaves the running and the error text to run_for_output. status and
 * logs then parse the output that came back.
 */
#include "deployment/local.hpp"

#include <fmt/format.h>

#include "deployment/tool.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace quorvex::deployment {

namespace local {

DeploymentResult<std::string> run_compose(const std::filesystem::path& compose_file,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> full = {"compose", "-f", compose_file.string()};
  full.insert(full.end(), args.begin(), args.end());
  return run_for_output(kDocker, "docker compose", args, full);
}

DeploymentStatus read_status(std::string_view answer, const std::string& name) {
  std::vector<std::string> lines = split_lines(answer);
  // Older compose versions print one array, newer ones one object per line; only the latter
  // is read, and anything unreadable means "not running".
  auto json = platform::read_json(lines.empty() ? std::string_view() : lines.front());
  // A failed parse becomes a default Json, which is not an object, so the block below is skipped
  // and the status stays at 0 of 0 with no image.
  const platform::Json state = json ? *json : platform::Json();
  DeploymentStatus status;
  status.name = name;
  bool running = false;
  if (state.is_object()) {
    auto s = state.find("State");
    running = s != state.end() && s->is_string() && s->get<std::string>() == "running";
    auto image = state.find("Image");
    if (image != state.end() && image->is_string()) {
      status.current_image = image->get<std::string>();
    }
  }
  status.ready_replicas = running ? 1 : 0;
  status.desired_replicas = running ? 1 : 0;
  status.last_observed_at = platform::UtcDateTime::now();
  return status;
}

}  // namespace local

std::string LocalDeployment::debug_text() const {
  return fmt::format("LocalDeployment {{ compose_file: {} }}", quote_text(compose_file_.string()));
}

DeploymentResult<void> LocalDeployment::deploy(const DeploymentSpec& spec) const {
  QX_TRY_VOID(check_spec(spec));
  return scale(spec.name, spec.replicas);
}

DeploymentResult<DeploymentStatus> LocalDeployment::status(const std::string& name) const {
  QX_TRY_VOID(check_name(name));
  std::string output = QX_TRY(local::run_compose(compose_file_, {"ps", name, "--format", "json"}));
  return local::read_status(output, name);
}

DeploymentResult<void> LocalDeployment::scale(const std::string& name,
                                              std::uint32_t replicas) const {
  QX_TRY_VOID(check_name(name));
  // For the name web and 3 replicas this runs up -d --scale=web=3 web; the trailing name limits
  // the run to that service and what it depends on.
  QX_TRY(local::run_compose(compose_file_,
                            {"up", "-d", fmt::format("--scale={}={}", name, replicas), name}));
  return {};
}

DeploymentResult<std::vector<LogLine>> LocalDeployment::logs(const std::string& name,
                                                             std::uint32_t lines) const {
  QX_TRY_VOID(check_name(name));
  std::string output =
      QX_TRY(local::run_compose(compose_file_, {"logs", fmt::format("--tail={}", lines), name}));
  return log_lines(output);
}

}  // namespace quorvex::deployment
