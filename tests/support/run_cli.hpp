// Runs the built `quorvex` binary as a child process with a controlled environment and collects
// its exit status and output; plus `CliTest`, the fixture every end-to-end test starts from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::testing {

// Sanitizers whose runtime maps shadow memory or a heap of its own far larger than any useful
// address-space cap: a program built with one cannot start under `address_space_mib`.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(__SANITIZE_HWADDRESS__) || defined(__SANITIZE_MEMORY__)
inline constexpr bool kProgramSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||   \
    __has_feature(memory_sanitizer) || __has_feature(hwaddress_sanitizer) || \
    __has_feature(leak_sanitizer) || __has_feature(dataflow_sanitizer)
inline constexpr bool kProgramSanitized = true;
#else
inline constexpr bool kProgramSanitized = false;
#endif
#else
inline constexpr bool kProgramSanitized = false;
#endif

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Prints a result for failure messages: EXPECT_EQ(r.status, 0) << r;
std::ostream& operator<<(std::ostream& os, const RunResult& r);

struct RunOptions {
  std::filesystem::path cwd;  // working directory (required)
  // Variables to set (a value) or remove (none), applied over a cleaned copy of this process's
  // environment: every QUORVEX_* variable, HOME, NO_COLOR and the proxy variables are removed
  // first.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_data;  // fed to standard input, which is then closed
  // When set, standard output goes to this file (e.g. /dev/full) instead of being collected:
  // emptied first (`>`), or appended to with `append_stdout` (`>>`).
  std::optional<std::filesystem::path> stdout_file;
  bool append_stdout = false;
  // Starts the program with standard output closed (`>&-`).
  bool close_stdout = false;
  // The program to run; the built binary when empty (a copy of it elsewhere, for tests of where
  // the running program lives).
  std::filesystem::path program;
  // A signal sent to the child once, as soon as `when` holds (asked at least every 200 ms while
  // the child runs): for tests of an interrupted command.
  struct Interrupt {
    int signal = 0;
    std::function<bool()> when;
    // Called once right after the signal is sent, when set: to let go of a child held at a pause
    // whose signals are blocked, so that the signal lands where the test wants it.
    std::function<void()> after = {};
  };
  std::optional<Interrupt> interrupt;
  // When set, the child's address space is capped at this many MiB (ulimit -v) before the program
  // starts: for tests of running out of memory. A sanitized program cannot start under a cap.
  std::optional<uint64_t> address_space_mib;
  // When set, the files the child writes are capped at this many 512-byte blocks (`ulimit -f`)
  // before the program starts, SIGXFSZ left at its default action.
  std::optional<uint64_t> file_size_blocks;
};

// Runs QX_BINARY_PATH with `args` (without the program name). A child still running after 60
// seconds is killed (the result then shows the signal).
RunResult run_binary(const std::vector<std::string>& args, const RunOptions& options);

// Runs the program as uid 65534 in `dir`, with `home` for its HOME: root passes every permission
// check, another user does not.
RunResult run_as_nobody(const std::filesystem::path& dir, const std::filesystem::path& home,
                        const std::vector<std::string>& args);

// Fixture: a fake server, a temporary HOME and working directory, NO_COLOR=1.
//
//   TEST_F(CliTest, Whoami) {
//     server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
//     auto r = run({"whoami", "--url", server.url(), "--token", "t"});
//     EXPECT_EQ(r.out, "kind=user\n");
//   }
class CliTest : public ::testing::Test {
 protected:
  CliTest();

  // Runs the binary in `cwd()` (or `dir` when given) with the fixture's environment.
  RunResult run(const std::vector<std::string>& args);
  RunResult run_in(const std::filesystem::path& dir, const std::vector<std::string>& args);
  // As `run`, sending `signal` to the child once `when` holds, then calling `after` when set.
  RunResult run_interrupted(const std::vector<std::string>& args, int signal,
                            std::function<bool()> when, std::function<void()> after = {});

  // Sets or removes a variable for later runs (HOME included).
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_[name] = std::nullopt; }
  // Feeds standard input of later runs.
  void set_stdin(std::string data) { stdin_ = std::move(data); }
  // Sends standard output of later runs to `path` (none: collect it again), appending to it
  // with `append`.
  void set_stdout_file(std::optional<std::filesystem::path> path, bool append = false) {
    stdout_file_ = std::move(path);
    append_stdout_ = append;
  }
  // Starts later runs with standard output closed (or open again).
  void set_stdout_closed(bool closed) { close_stdout_ = closed; }
  // Caps the files later runs write at `blocks` of 512 bytes (none: no cap).
  void set_file_size_blocks(std::optional<uint64_t> blocks) { file_size_blocks_ = blocks; }
  // Caps the address space of later runs (none: no cap).
  void set_address_space_mib(std::optional<uint64_t> mib) { address_space_mib_ = mib; }

  const std::filesystem::path& home() const { return home_.path(); }
  const std::filesystem::path& cwd() const { return work_.path(); }

  // $HOME/.config/quorvex/config.json, and whole-file access to it.
  std::filesystem::path settings_path() const;
  void write_settings(const std::string& json);
  std::string read_settings() const;

  // Writes a `.quorvex` binding into `dir` (default: the working directory).
  void write_binding(const std::string& json, const std::filesystem::path& dir = {});

  FakeServer server;

 private:
  RunOptions options_in(const std::filesystem::path& dir) const;

  TempDir home_;
  TempDir work_;
  std::map<std::string, std::optional<std::string>> env_;
  std::string stdin_;
  std::optional<std::filesystem::path> stdout_file_;
  std::optional<uint64_t> address_space_mib_;
  bool append_stdout_ = false;
  bool close_stdout_ = false;
  std::optional<uint64_t> file_size_blocks_;
};

}  // namespace quorvex::testing
