// The report of a failed command on standard error: "Error: …", then "Caused by:" and the
// causes, a single one indented by four blanks, several numbered "    0: ", "    1: ", ….
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quorvex::cli {

// The whole report, ending with one newline. The password of any URL in a message shows as
// "***".
std::string render_error_report(const platform::Error& error);

// The report of running out of memory once the server holds what `context` names, made while
// there is memory to make it.
std::string out_of_memory_report(const std::string& context);

// From now on, running out of memory ends the program with `report` (platform/startup.hpp), which
// is kept for the rest of the process.
void use_out_of_memory_report(std::string report);

// A report of running out of memory kept for the rest of the process, made while there is memory
// to make it, for a command whose state changes where nothing may be allocated: `use` puts it in
// force then.
class KeptReport {
 public:
  explicit KeptReport(std::string report);
  // As `use_out_of_memory_report`, allocating nothing.
  void use() const noexcept;

 private:
  std::string_view text_;  // of storage never freed
};

}  // namespace quorvex::cli
