/*
 * Builds each kind of deployment error and turns it into text for people and for debugging. A
 * factory sets the kind and only the fields that belong to it, and the two renderers switch on
 * that kind, so they read just what the matching factory filled in. Debug text passes its field
 * values through the quoting function at the end, which the argument list printer also uses for
 * its items.
 */
#include "deployment/error.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace quorvex::deployment {

// The detail is moved in and owned by the error, while the backend name stays a view into the
// caller's text and must outlive the error.
DeploymentError DeploymentError::backend(std::string_view backend, std::string detail) {
  DeploymentError e(Kind::kBackend);
  e.backend_ = backend;
  e.detail_ = std::move(detail);
  return e;
}

DeploymentError DeploymentError::tool_missing(std::string_view backend, std::string_view tool) {
  DeploymentError e(Kind::kToolMissing);
  e.backend_ = backend;
  e.tool_ = tool;
  return e;
}

DeploymentError DeploymentError::invalid_spec(std::string_view reason) {
  DeploymentError e(Kind::kInvalidSpec);
  e.reason_ = reason;
  return e;
}

DeploymentError DeploymentError::io(platform::IoError error) {
  DeploymentError e(Kind::kIo);
  e.io_ = std::move(error);
  return e;
}

std::string DeploymentError::message() const {
  switch (kind_) {
    case Kind::kBackend:
      return fmt::format("backend `{}` failed: {}", backend_, detail_);
    case Kind::kToolMissing:
      return fmt::format("backend `{}`: tool `{}` not found on PATH", backend_, tool_);
    case Kind::kInvalidSpec:
      return fmt::format("invalid deployment spec: {}", reason_);
    case Kind::kIo:
      return "io: " + io_.message();
  }
  // Reached only if the kind holds a value outside the four enumerators.
  return {};
}

std::vector<std::string> DeploymentError::causes() const {
  if (kind_ == Kind::kIo) return {io_.message()};
  return {};
}

std::string DeploymentError::debug_text() const {
  switch (kind_) {
    case Kind::kBackend:
      return fmt::format("Backend {{ backend: {}, detail: {} }}", quote_text(backend_),
                         quote_text(detail_));
    case Kind::kToolMissing:
      return fmt::format("ToolMissing {{ backend: {}, tool: {} }}", quote_text(backend_),
                         quote_text(tool_));
    case Kind::kInvalidSpec:
      return fmt::format("InvalidSpec {{ reason: {} }}", quote_text(reason_));
    case Kind::kIo:
      return fmt::format("Io({})", quote_text(io_.message()));
  }
  return {};
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  // Invalid bytes are replaced before the walk, so the offsets and step lengths below belong to
  // the repaired copy, not to the argument.
  std::string valid = platform::utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size();) {
    const platform::Utf8Step step = platform::utf8_step(valid, i);
    const char32_t cp = step.cp;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(valid, i, step.len);
        }
    }
    i += step.len;
  }
  out += '"';
  return out;
}

std::string quote_arguments(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The separator goes before each item but the first, so an empty list gives [].
    if (i > 0) out += ", ";
    out += quote_text(args[i]);
  }
  out += ']';
  return out;
}

}  // namespace quorvex::deployment
