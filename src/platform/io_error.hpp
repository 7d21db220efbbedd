// An operating-system I/O error as a value: an errno code, or a fixed message of our own
// ("bad path", "failed to write whole buffer") with the kind it belongs to.
#pragma once

#include <cerrno>
#include <string>

namespace quorvex::platform {

class IoError {
 public:
  // The error of the last failed system call.
  static IoError last() { return from_errno(errno); }
  static IoError from_errno(int code) { return IoError(code, {}); }
  // A message of our own; `code` is the closest errno kind (EINVAL for invalid input).
  static IoError custom(int code, std::string message) { return IoError(code, std::move(message)); }

  int code() const { return code_; }
  // The operating system's message and code ("No such file or directory (os error 2)"), or the
  // custom message.
  std::string message() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(int code, std::string custom) : code_(code), custom_(std::move(custom)) {}
  int code_;
  std::string custom_;
};

}  // namespace quorvex::platform
