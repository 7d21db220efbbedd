// The report of a failed command on standard error: "Error: …", then "Caused by:" and the
// causes, a single one indented by four blanks, several numbered "    0: ", "    1: ", ….
#pragma once

#include <string>

#include "platform/error.hpp"

namespace quorvex::cli {

// The whole report, ending with one newline. The password of any URL in a message shows as
// "***".
std::string render_error_report(const platform::Error& error);

}  // namespace quorvex::cli
