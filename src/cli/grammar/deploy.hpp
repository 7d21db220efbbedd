// Grammar of the `deploy` group: rolling out, inspecting, resizing and tailing a deployment
// through `kubectl` or `docker compose`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/engine.hpp"

namespace quorvex::cli::grammar::deploy {

// The deployment backends, in declaration order; command-line values "k8s" and "local".
enum class DeployBackend { kK8s, kLocal };

// The record of `deploy apply`. Texts are not checked here, empty ones included.
struct ApplyArgs {
  std::string name;
  std::string image;
  std::uint32_t replicas = 1;
  std::optional<std::string> namespace_;  // the `namespace` argument; a keyword in C++
  DeployBackend backend = DeployBackend::kK8s;
  std::optional<std::string> compose_file;

  bool operator==(const ApplyArgs&) const = default;
};

// The record of `deploy status`.
struct StatusArgs {
  std::string name;
  DeployBackend backend = DeployBackend::kK8s;
  std::optional<std::string> compose_file;

  bool operator==(const StatusArgs&) const = default;
};

// The record of `deploy scale`; `replicas` is required here.
struct ScaleArgs {
  std::string name;
  std::uint32_t replicas = 0;
  DeployBackend backend = DeployBackend::kK8s;
  std::optional<std::string> compose_file;

  bool operator==(const ScaleArgs&) const = default;
};

// The record of `deploy logs`.
struct LogsArgs {
  std::string name;
  std::uint32_t lines = 100;
  DeployBackend backend = DeployBackend::kK8s;
  std::optional<std::string> compose_file;

  bool operator==(const LogsArgs&) const = default;
};

// Variants in declaration order: `Apply`, `Status`, `Scale`, `Logs`.
struct DeployCommand : std::variant<ApplyArgs, StatusArgs, ScaleArgs, LogsArgs> {
  using variant::variant;
};

Command command(const Env& env);
Extracted<DeployCommand> extract(const Matches& m);

}  // namespace quorvex::cli::grammar::deploy
