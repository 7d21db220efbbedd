// The deployment library's error value: a backend's tool failed or is missing, the spec was
// refused before anything ran, or the operating system would not start the tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace quorvex::deployment {

class DeploymentError {
 public:
  enum class Kind {
    kBackend,      // the tool ran and failed; `backend()` and `detail()`
    kToolMissing,  // the tool is not on PATH; `backend()` and `tool()`
    kInvalidSpec,  // refused before any tool started; `reason()`
    kIo,           // the tool could not be started for another reason; `io()`
  };

  // `backend`, `tool` and `reason` are static texts ("k8s", "kubectl", …): only views are kept.
  static DeploymentError backend(std::string_view backend, std::string detail);
  static DeploymentError tool_missing(std::string_view backend, std::string_view tool);
  static DeploymentError invalid_spec(std::string_view reason);
  static DeploymentError io(platform::IoError error);

  Kind kind() const { return kind_; }
  std::string_view backend() const { return backend_; }
  std::string_view tool() const { return tool_; }
  std::string_view reason() const { return reason_; }
  const std::string& detail() const { return detail_; }
  const platform::IoError& io() const { return io_; }

  // "backend `k8s` failed: …", "backend `k8s`: tool `kubectl` not found on PATH",
  // "invalid deployment spec: …", "io: …".
  std::string message() const;
  // Only `kIo` has a cause: the I/O error, whose message is then shown a second time.
  std::vector<std::string> causes() const;
  // The variant with its named fields: Backend { backend: "k8s", detail: "…" }.
  std::string debug_text() const;

  friend bool operator==(const DeploymentError&, const DeploymentError&) = default;

 private:
  explicit DeploymentError(Kind kind) : kind_(kind), io_(platform::IoError::from_errno(0)) {}

  Kind kind_;
  std::string_view backend_;
  std::string_view tool_;
  std::string_view reason_;
  std::string detail_;
  platform::IoError io_;
};

// `text` in double quotes with backslash escapes for '"', '\\' and control characters (\t, \r,
// \n, \0, others as \u{1b}); bytes that are not UTF-8 show as U+FFFD.
std::string quote_text(std::string_view text);

// The arguments as a bracketed list of quoted texts: ["set", "image", "deployment/api"].
std::string quote_arguments(const std::vector<std::string>& args);

}  // namespace quorvex::deployment
