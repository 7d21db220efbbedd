// `quorvex deploy`: rolls out, inspects, resizes and tails one deployment through the backend
// chosen per call (`kubectl` or `docker compose`).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/grammar/deploy.hpp"
#include "deployment/spec.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::deploy {

// The backend object for `backend`: `K8sDeployment` (any compose file ignored), or a
// `LocalDeployment` on `compose_file`, which it requires.
platform::Result<std::shared_ptr<const deployment::Deployment>> deployment_backend(
    grammar::deploy::DeployBackend backend, const std::optional<std::string>& compose_file);

// The status as its JSON object, members in the record's field order, without a final newline.
std::string status_json(const deployment::DeploymentStatus& status);

// Runs one subcommand; prints "ok", the status JSON or the log lines on standard output. A
// backend failure comes back under the subcommand's word ("deploy", "status", "scale", "logs").
platform::Result<void> run(const grammar::deploy::DeployCommand& command);

}  // namespace quorvex::cli::commands::deploy
