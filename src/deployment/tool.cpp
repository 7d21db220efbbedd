/*
 * Starts a tool, waits for it and sorts what can go wrong into separate errors. run_tool reports
 * only failures to run the program; run_for_output builds on it and also turns an unsuccessful
 * exit into a Backend error, taking the end of its detail from trimmed_errors.
 */
#include "deployment/tool.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "platform/utf8.hpp"

namespace quorvex::deployment {

namespace process = platform::process;

DeploymentResult<process::Finished> run_tool(const Tool& tool,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(tool.program);
  argv.insert(argv.end(), args.begin(), args.end());
  // The tool shares our standard input: kubectl's credential plugins may ask their user.
  auto done =
      process::run(argv, {.error_output = process::ErrorOutput::kCapture, .inherit_stdin = true});
  if (!done) {
    // Only ENOENT is reported as a missing tool, naming the program; other codes keep the system
    // error.
    if (done.error().code() == ENOENT) {
      return std::unexpected(DeploymentError::tool_missing(tool.backend, tool.program));
    }
    return std::unexpected(DeploymentError::io(done.error()));
  }
  return std::move(*done);
}

std::string trimmed_errors(const process::Finished& done) {
  return std::string(platform::trim_white_space(platform::utf8_lossy(done.error_text)));
}

DeploymentResult<std::string> run_for_output(const Tool& tool, std::string_view label,
                                             const std::vector<std::string>& shown_args,
                                             const std::vector<std::string>& args) {
  auto done = run_tool(tool, args);
  if (!done) return std::unexpected(done.error());
  // A value from run_tool means just that the child ran and was waited for, so its exit still has
  // to be tested here.
  if (!done->success()) {
    return std::unexpected(DeploymentError::backend(
        tool.backend, fmt::format("{} {} exited {}: {}", label, quote_arguments(shown_args),
                                  done->exit_status(), trimmed_errors(*done))));
  }
  return platform::utf8_lossy(done->output);
}

}  // namespace quorvex::deployment
