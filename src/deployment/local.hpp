// The compose backend: drives `docker compose` against one compose file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "deployment/spec.hpp"

namespace quorvex::deployment {

namespace local {

// Runs `docker compose -f <compose_file>` followed by `args` and yields its standard output
// (UTF-8, bad bytes as U+FFFD, untrimmed). A failed exit is `Backend` with
// "docker compose {args quoted} exited {status}: {standard error trimmed}", where the quoted list
// holds `args` alone.
DeploymentResult<std::string> run_compose(const std::filesystem::path& compose_file,
                                          const std::vector<std::string>& args);

// Reads the answer of `docker compose ps <name> --format json`: running (1 of 1) only when its
// first line is an object whose `State` is "running", with `Image` when that is a string; any
// other answer, unreadable ones included, is "not running" (0 of 0). `name` is copied in; the
// observation time is now.
DeploymentStatus read_status(std::string_view answer, const std::string& name);

}  // namespace local

class LocalDeployment final : public Deployment {
 public:
  // `compose_file` as given on the command line, absolute or relative to the working directory.
  explicit LocalDeployment(std::filesystem::path compose_file)
      : compose_file_(std::move(compose_file)) {}

  const std::filesystem::path& compose_file() const { return compose_file_; }

  std::string debug_text() const override;
  // The image is only checked for blankness: the compose file decides what runs. The namespace
  // is ignored. Runs the same line as `scale`.
  DeploymentResult<void> deploy(const DeploymentSpec& spec) const override;
  // Running (1 of 1) only when the first line of `ps` is an object whose `State` is "running";
  // an unreadable answer counts as not running.
  DeploymentResult<DeploymentStatus> status(const std::string& name) const override;
  DeploymentResult<void> scale(const std::string& name, std::uint32_t replicas) const override;
  DeploymentResult<std::vector<LogLine>> logs(const std::string& name,
                                              std::uint32_t lines) const override;

 private:
  std::filesystem::path compose_file_;
};

}  // namespace quorvex::deployment
