/*
 * Checks names and specs before they reach a command line, and cuts tool output into lines, which
 * log_lines wraps as records by moving each string out of the temporary list.
 */
#include "deployment/spec.hpp"

#include "platform/utf8.hpp"

namespace quorvex::deployment {

DeploymentResult<void> check_name(std::string_view name) {
  if (name.starts_with('-')) {
    return std::unexpected(DeploymentError::invalid_spec("name must not start with \"-\""));
  }
  return {};
}

DeploymentResult<void> check_spec(const DeploymentSpec& spec) {
  if (platform::trim_white_space(spec.name).empty()) {
    return std::unexpected(DeploymentError::invalid_spec("name must not be empty"));
  }
  if (platform::trim_white_space(spec.image).empty()) {
    return std::unexpected(DeploymentError::invalid_spec("image must not be empty"));
  }
  // Reached only when both texts are non-blank, so a spec named -x with a blank image is refused
  // for its image.
  if (auto ok = check_name(spec.name); !ok) return ok;
  if (spec.image.starts_with('-')) {
    return std::unexpected(DeploymentError::invalid_spec("image must not start with \"-\""));
  }
  return {};
}

std::vector<std::string> split_lines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // A carriage return goes only together with its line feed: a\r\n\nb\r gives a, an empty line,
    // and b with its carriage return kept.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<LogLine> log_lines(std::string_view output) {
  std::vector<LogLine> lines;
  for (auto& line : split_lines(output)) lines.push_back({std::move(line), std::nullopt});
  return lines;
}

}  // namespace quorvex::deployment
