/*
 * Drives a Kubernetes deployment by running kubectl and reading what it prints. Names or specs are
 * checked before a command is built from them, and a failed check or command ends the operation
 * with its error. Deploying takes two commands, first the image and then the replica count, and
 * the second shares its helper with plain scaling. Status asks for JSON and picks a few fields out
 * of it, treating absent ones as zero or unset.
 */
#include "deployment/k8s.hpp"

#include <fmt/format.h>

#include <limits>

#include "deployment/tool.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace quorvex::deployment {

namespace {

// The value at `path` through nested objects, or null when a step is missing or no object.
const platform::Json* at_path(const platform::Json& root, std::initializer_list<const char*> path) {
  // The result points into the root document, so it is valid only while that document lives
  // unchanged.
  const platform::Json* v = &root;
  for (const char* key : path) {
    if (!v->is_object()) return nullptr;
    auto it = v->find(key);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

// A replica count: a non-negative integer capped at the 32-bit range; anything else is 0.
std::uint32_t count_at(const platform::Json& root, std::initializer_list<const char*> path) {
  const platform::Json* v = at_path(root, path);
  if (v == nullptr) return 0;
  std::uint64_t n = 0;
  // Unsigned values are tested first because the signed read below cannot hold the upper half of
  // their range. Fractions and strings fall through to 0.
  if (v->is_number_unsigned()) {
    n = v->get<std::uint64_t>();
  } else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  } else {
    return 0;
  }
  // Clamping keeps the cast from wrapping: 5000000000 becomes 4294967295, not 705032704.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n < kMax ? n : kMax);
}

}  // namespace

namespace k8s {

DeploymentResult<std::string> run_kubectl(const std::vector<std::string>& args) {
  return run_for_output(kKubectl, "kubectl", args, args);
}

// Only an answer that does not parse is an error. Kubernetes leaves out readyReplicas when no
// replica is ready, so an answer with just spec.replicas at 3 reads as 0 ready of 3 desired.
DeploymentResult<DeploymentStatus> read_status(std::string_view answer, const std::string& name) {
  auto json = platform::read_json(answer);
  if (!json) {
    return std::unexpected(DeploymentError::backend(
        kKubectl.backend, fmt::format("decode kubectl json: {}", json.error().message())));
  }
  DeploymentStatus status;
  status.name = name;
  status.ready_replicas = count_at(*json, {"status", "readyReplicas"});
  status.desired_replicas = count_at(*json, {"spec", "replicas"});
  const platform::Json* containers = at_path(*json, {"spec", "template", "spec", "containers"});
  // The emptiness test must precede the access to element 0. Only the first container's image is
  // reported, and without a text there the field keeps its default.
  if (containers != nullptr && containers->is_array() && !containers->empty()) {
    const platform::Json* image = at_path((*containers)[0], {"image"});
    if (image != nullptr && image->is_string()) status.current_image = image->get<std::string>();
  }
  // The time of this reading on the local clock, not one taken from the answer.
  status.last_observed_at = platform::UtcDateTime::now();
  return status;
}

}  // namespace k8s

namespace {

DeploymentResult<void> scale_in(const std::string& name, std::uint32_t replicas,
                                const std::optional<std::string>& namespace_) {
  QX_TRY_VOID(check_name(name));
  std::vector<std::string> args = {"scale", "deployment/" + name,
                                   fmt::format("--replicas={}", replicas)};
  // Without a namespace the flag is left off, and kubectl falls back to the one in its current
  // context.
  if (namespace_) {
    args.emplace_back("--namespace");
    args.push_back(*namespace_);
  }
  QX_TRY(k8s::run_kubectl(args));
  return {};
}

}  // namespace

std::string K8sDeployment::debug_text() const { return "K8sDeployment"; }

DeploymentResult<void> K8sDeployment::deploy(const DeploymentSpec& spec) const {
  QX_TRY_VOID(check_spec(spec));
  // Its own failure message: the step is named, not its argument list.
  auto done =
      run_tool(kKubectl, {"set", "image", "deployment/" + spec.name, spec.name + "=" + spec.image,
                          "--namespace", spec.namespace_.value_or("")});
  if (!done) return std::unexpected(done.error());
  // The tool ran but reported failure, so its trimmed error output becomes the detail; an error
  // from the run itself was already passed on unchanged.
  if (!done->success()) {
    return std::unexpected(DeploymentError::backend(
        kKubectl.backend, fmt::format("kubectl set image failed: {}", trimmed_errors(*done))));
  }
  // Runs only once the image is set. If scaling fails, the error is returned and the image change
  // stays in place.
  return scale_in(spec.name, spec.replicas, spec.namespace_);
}

DeploymentResult<DeploymentStatus> K8sDeployment::status(const std::string& name) const {
  QX_TRY_VOID(check_name(name));
  std::string output = QX_TRY(k8s::run_kubectl({"get", "deployment", name, "-o", "json"}));
  return k8s::read_status(output, name);
}

DeploymentResult<void> K8sDeployment::scale(const std::string& name, std::uint32_t replicas) const {
  // The name is checked inside the helper, so no check is needed here.
  return scale_in(name, replicas, std::nullopt);
}

DeploymentResult<std::vector<LogLine>> K8sDeployment::logs(const std::string& name,
                                                           std::uint32_t lines) const {
  QX_TRY_VOID(check_name(name));
  std::string output =
      QX_TRY(k8s::run_kubectl({"logs", "deployment/" + name, fmt::format("--tail={}", lines)}));
  return log_lines(output);
}

}  // namespace quorvex::deployment
