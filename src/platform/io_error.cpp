/*
 * Turns an I/O error into readable text.
 */
#include "platform/io_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace quorvex::platform {

std::string IoError::message() const {
  // An empty custom message counts as none, even from `custom`.
  if (!custom_.empty()) return custom_;
  return fmt::format("{} (os error {})", std::strerror(code_), code_);
}

}  // namespace quorvex::platform
