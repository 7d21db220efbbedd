// What a deployment backend does, whichever orchestrator runs it: the records it takes and
// gives, and the `Deployment` interface that `K8sDeployment` and `LocalDeployment` implement.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/error.hpp"
#include "platform/time.hpp"

namespace quorvex::deployment {

// What `deploy` rolls out. Texts are used as given, untrimmed.
struct DeploymentSpec {
  std::string name;   // deployment name (Kubernetes) or service name (compose file)
  std::string image;  // image reference, e.g. registry/repo:tag
  std::uint32_t replicas = 1;
  std::optional<std::string> namespace_;  // Kubernetes namespace; ignored by LocalDeployment
};

// One observation of a deployment, fields in the order they are printed.
struct DeploymentStatus {
  std::string name;  // the name asked for, never read from the tool's answer
  std::uint32_t ready_replicas = 0;
  std::uint32_t desired_replicas = 0;
  std::optional<std::string> current_image;
  platform::UtcDateTime last_observed_at;  // when the backend finished reading the answer
};

// One line of a deployment's log, without its line end. No backend fills `timestamp`.
struct LogLine {
  std::string line;
  std::optional<platform::UtcDateTime> timestamp;
};

template <class T>
using DeploymentResult = std::expected<T, DeploymentError>;

// A backend. Immutable after construction, so one object may serve any number of operations;
// shared as std::shared_ptr<const Deployment>. Each operation starts the backend's tool, waits
// for it and turns its exit status and output into a result; nothing is retried or undone.
class Deployment {
 public:
  virtual ~Deployment() = default;

  // The backend's type and fields: "K8sDeployment", LocalDeployment { compose_file: "…" }.
  virtual std::string debug_text() const = 0;
  // Rolls the image out and sets the replica count.
  virtual DeploymentResult<void> deploy(const DeploymentSpec& spec) const = 0;
  virtual DeploymentResult<DeploymentStatus> status(const std::string& name) const = 0;
  virtual DeploymentResult<void> scale(const std::string& name, std::uint32_t replicas) const = 0;
  // The tool's last `lines` log lines, in its order.
  virtual DeploymentResult<std::vector<LogLine>> logs(const std::string& name,
                                                      std::uint32_t lines) const = 0;
};

// Refuses a spec whose name or image is blank ("name must not be empty", "image must not be
// empty", in that order), then one whose name or image starts with "-" (the tool would read it
// as an option).
DeploymentResult<void> check_spec(const DeploymentSpec& spec);
// Refuses a name that starts with "-", before it reaches a tool as an argument.
DeploymentResult<void> check_name(std::string_view name);

// Splits a tool's output at line feeds, dropping a carriage return before each; text after the
// last line feed is a line when not empty; empty lines between line feeds are kept.
std::vector<std::string> split_lines(std::string_view output);
// One `LogLine` per line of `split_lines`, without a timestamp.
std::vector<LogLine> log_lines(std::string_view output);

}  // namespace quorvex::deployment
