// Child processes: the one place in the program that starts other programs. A program is found on
// PATH and given its arguments as a list (posix_spawnp); no shell ever sees them, so no argument
// can change what runs. Children get /dev/null as standard input and inherit no descriptor of
// ours beyond the standard three they are given, nor our ignored signals or blocked signal mask.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/io_error.hpp"

namespace quorvex::platform::process {

// Where a waited-for child's standard error goes.
enum class ErrorOutput {
  kDiscard,  // /dev/null
  kInherit,  // our own standard error
  kMerge,    // into the captured standard output, interleaved as written
};

struct RunOptions {
  ErrorOutput error_output = ErrorOutput::kDiscard;
  // Bytes of output kept; the rest is still read (so the child never blocks on a full pipe) and
  // dropped, and `Finished::truncated` is set.
  std::size_t max_output = std::numeric_limits<std::size_t>::max();
  // The child's working directory; ours when empty.
  std::filesystem::path working_dir{};
  // Share our standard input with the child instead of giving it /dev/null (a build that may
  // ask its user something).
  bool inherit_stdin = false;
  // Send the child's standard output to /dev/null instead of collecting it.
  bool discard_output = false;
};

// A child that ran to completion.
struct Finished {
  int wait_status = 0;  // as waitpid reports it
  std::string output;   // what the child wrote to standard output (and standard error on kMerge)
  bool truncated = false;

  // True when the child exited by itself with status 0.
  bool success() const;
  // The wait status in words: "exit status 3", "killed by signal 9 (Killed)".
  std::string describe() const;
};

// Starts `argv[0]` (searched on PATH) with `argv` and waits for it, collecting its standard output.
// Fails only when the program cannot be started (not found, not executable, no resources); an
// unsuccessful exit is a `Finished` value. `argv` must not be empty.
std::expected<Finished, IoError> run(const std::vector<std::string>& argv,
                                     const RunOptions& options = {});

// Starts `argv[0]` (searched on PATH) with `argv` in a session of its own, with /dev/null as its
// standard input, output and error, and returns without waiting for it. The child outlives us if
// it wants to; until we exit it stays our (unreaped) child. Fails only when it cannot be started.
std::expected<void, IoError> spawn_detached(const std::vector<std::string>& argv);

}  // namespace quorvex::platform::process
