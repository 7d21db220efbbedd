/*
 * Runs one deploy subcommand against a backend built for that call alone. `run` visits the
 * command, and the overload for its type builds the backend, calls it once and prints on success.
 * A missing compose file or a backend failure returns before anything is printed.
 */
#include "cli/commands/deploy.hpp"

#include <variant>

#include "cli/api_client.hpp"
#include "deployment/k8s.hpp"
#include "deployment/local.hpp"
#include "platform/json.hpp"

namespace quorvex::cli::commands::deploy {

namespace g = grammar::deploy;
using platform::Error;
using platform::Result;

// Only the presence of the compose path is checked here; the path itself goes to `LocalDeployment`
// as given.
Result<std::shared_ptr<const deployment::Deployment>> deployment_backend(
    g::DeployBackend backend, const std::optional<std::string>& compose_file) {
  if (backend == g::DeployBackend::kK8s) return std::make_shared<deployment::K8sDeployment>();
  if (!compose_file) {
    return std::unexpected(
        Error("--backend local requires --compose-file pointing at a docker-compose.yml"));
  }
  return std::make_shared<deployment::LocalDeployment>(*compose_file);
}

// Members come out in the order they are assigned, so moving a line changes the output. A missing
// image is written as null, which keeps the key present for scripts.
std::string status_json(const deployment::DeploymentStatus& status) {
  platform::OrderedJson j;
  j["name"] = status.name;
  j["ready_replicas"] = status.ready_replicas;
  j["desired_replicas"] = status.desired_replicas;
  j["current_image"] = status.current_image ? platform::OrderedJson(*status.current_image)
                                            : platform::OrderedJson(nullptr);
  j["last_observed_at"] = platform::format_rfc3339(status.last_observed_at);
  return platform::write_json_pretty(j);
}

namespace {

// Turns the backend's result type into the command's own, so that `QX_TRY` can pass a failure on
// with the word above it.
template <class T>
Result<T> under(deployment::DeploymentResult<T>&& r, const char* word) {
  return platform::with_context(std::move(r), word);
}

// The visitor needs an overload for each subcommand type; `std::visit` does not compile if one has
// none.
struct Run {
  Result<void> operator()(const g::ApplyArgs& a) const {
    auto backend = QX_TRY(deployment_backend(a.backend, a.compose_file));
    QX_TRY_VOID(under(backend->deploy({a.name, a.image, a.replicas, a.namespace_}), "deploy"));
    print_out("ok\n");
    return {};
  }
  Result<void> operator()(const g::StatusArgs& a) const {
    auto backend = QX_TRY(deployment_backend(a.backend, a.compose_file));
    auto status = QX_TRY(under(backend->status(a.name), "status"));
    // `status_json` leaves out the final newline, so it is added here.
    print_raw_out(status_json(status) + "\n");
    return {};
  }
  Result<void> operator()(const g::ScaleArgs& a) const {
    auto backend = QX_TRY(deployment_backend(a.backend, a.compose_file));
    QX_TRY_VOID(under(backend->scale(a.name, a.replicas), "scale"));
    print_out("ok\n");
    return {};
  }
  Result<void> operator()(const g::LogsArgs& a) const {
    auto backend = QX_TRY(deployment_backend(a.backend, a.compose_file));
    auto lines = QX_TRY(under(backend->logs(a.name, a.lines), "logs"));
    // The lines are gathered and printed in one call, each ended with a newline; with no lines the
    // text is empty.
    std::string text;
    for (const auto& l : lines) {
      text += l.line;
      text += '\n';
    }
    print_out(text);
    return {};
  }
};

}  // namespace

Result<void> run(const g::DeployCommand& command) {
  return std::visit(Run{}, static_cast<const g::DeployCommand::variant&>(command));
}

}  // namespace quorvex::cli::commands::deploy
