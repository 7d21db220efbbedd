// A stand-in for an outside command-line program (kubectl, docker, …): a shell script placed in
// a directory that a test puts on PATH. It records the arguments of every call and answers each
// from a scenario: standard output, standard error, an exit code or a signal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvex::testing {

struct ToolReply {
  std::string out = {};            // written to standard output
  std::string err = {};            // written to standard error, after the output
  int code = 0;                    // exit code
  std::optional<int> signal = {};  // when set, the tool kills itself with this signal instead
};

class FakeTool {
 public:
  // Writes the executable `bin_dir/name`; the calls are kept in a directory of its own.
  FakeTool(const std::filesystem::path& bin_dir, const std::string& name);

  // The reply to every call without a reply of its own.
  void reply(const ToolReply& r);
  // The reply to the `call`-th call (counted from 1).
  void reply_to(int call, const ToolReply& r);

  // The argument lists of the calls so far, in order (without the program name).
  std::vector<std::vector<std::string>> calls() const;

 private:
  void write_reply(const std::string& suffix, const ToolReply& r);
  TempDir state_;
};

}  // namespace quorvex::testing
