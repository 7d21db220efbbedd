// Running a backend's command-line tool as a child process: the one road by which `k8s` and
// `local` reach `kubectl` and `docker`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deployment/spec.hpp"
#include "platform/process.hpp"

namespace quorvex::deployment {

// A backend's name and the program it drives.
struct Tool {
  std::string_view backend;  // "k8s" or "local"
  std::string_view program;  // "kubectl" or "docker"
};

inline constexpr Tool kKubectl{"k8s", "kubectl"};
inline constexpr Tool kDocker{"local", "docker"};

// Starts `tool.program` (found on PATH) with `args` and waits for it, sharing our standard input,
// its standard output and standard error captured apart. A program that is not there is `ToolMissing`; any other start
// failure is `Io`. Any wait status is returned as it came.
DeploymentResult<platform::process::Finished> run_tool(const Tool& tool,
                                                       const std::vector<std::string>& args);

// The child's standard error as a message ends with it: UTF-8 (bad bytes as U+FFFD), white
// space trimmed at both ends.
std::string trimmed_errors(const platform::process::Finished& done);

// As `run_tool`, then a failed wait status becomes `Backend` with the detail
// "{label} {shown_args quoted} exited {status}: {trimmed errors}"; on success the standard output
// as UTF-8 (bad bytes as U+FFFD), untrimmed.
DeploymentResult<std::string> run_for_output(const Tool& tool, std::string_view label,
                                             const std::vector<std::string>& shown_args,
                                             const std::vector<std::string>& args);

}  // namespace quorvex::deployment
