// The Kubernetes backend: drives `kubectl` against its current context.
#pragma once

#include <string>
#include <vector>

#include "deployment/spec.hpp"

namespace quorvex::deployment {

namespace k8s {

// Runs `kubectl` with exactly `args` and yields its standard output (UTF-8, bad bytes as
// U+FFFD, untrimmed). A failed exit is `Backend` with
// "kubectl {args quoted} exited {status}: {standard error trimmed}".
DeploymentResult<std::string> run_kubectl(const std::vector<std::string>& args);

// Reads the answer of `kubectl get deployment <name> -o json`: ready and desired replica counts
// (0 unless a non-negative integer; capped at the 32-bit range) and the first container's image.
// `name` is copied in; the observation time is now. Text that is not one JSON value is `Backend`
// "decode kubectl json: {reader's message}".
DeploymentResult<DeploymentStatus> read_status(std::string_view answer, const std::string& name);

}  // namespace k8s

class K8sDeployment final : public Deployment {
 public:
  std::string debug_text() const override;
  // `set image` with the spec's namespace (an empty one when it has none), then the scale step,
  // in that namespace too when the spec names one. When the scale step fails the image change
  // stays.
  DeploymentResult<void> deploy(const DeploymentSpec& spec) const override;
  DeploymentResult<DeploymentStatus> status(const std::string& name) const override;
  DeploymentResult<void> scale(const std::string& name, std::uint32_t replicas) const override;
  DeploymentResult<std::vector<LogLine>> logs(const std::string& name,
                                              std::uint32_t lines) const override;
};

}  // namespace quorvex::deployment
