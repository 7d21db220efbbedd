/*
 * Runs the program under test as a child process with a controlled environment, and collects its
 * output and exit status. One poll loop feeds standard input and drains both outputs, so neither
 * side can block the other for good; it also delivers the optional interrupt and enforces a
 * deadline. CliTest keeps a test's settings in its fields and copies them into fresh options for
 * each run, and the run as another user goes through the same function with a wrapper program.
 */
#include "support/run_cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <set>
#include <stdexcept>

extern char** environ;

namespace quorvex::testing {
namespace {

const std::set<std::string>& cleared_names() {
  static const std::set<std::string> names = {
      "HOME",        "NO_COLOR",  "http_proxy", "https_proxy", "HTTP_PROXY",
      "HTTPS_PROXY", "ALL_PROXY", "all_proxy",  "NO_PROXY",    "no_proxy",
      "CODEX_HOME",  "ftp_proxy", "FTP_PROXY"};
  return names;
}

// Inherited variables come first, less the cleared ones; `extra` is applied last, so a test can
// set even a cleared name. An entry without a value removes the variable.
std::vector<std::string> build_env(const std::map<std::string, std::optional<std::string>>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Only the first "=" separates: "A=b=c" is the name A with the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (name.starts_with("QUORVEX_") || cleared_names().contains(name)) continue;
    vars[name] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : extra) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// The posix_spawn family returns the error number instead of setting errno, so `rc` itself is what
// gets described.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  return os << "status=" << r.status << "\n--- stdout ---\n"
            << r.out << "\n--- stderr ---\n"
            << r.err;
}

RunResult run_binary(const std::vector<std::string>& args, const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps the original descriptors out of the child, while the dup2 copies stay
  // open. If the child inherited the write end of its own standard input, it would never see the
  // end of that input.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "spawn actions");
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  // Closing wins over a file. In both cases nothing writes to the output pipe, so it ends at once
  // and `out` stays empty.
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (options.stdout_file) {
    posix_spawn_file_actions_addopen(
        &actions, 1, options.stdout_file->c_str(),
        O_WRONLY | O_CREAT | (options.append_stdout ? O_APPEND : O_TRUNC), 0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Actions run in the order added, so a relative `stdout_file` is opened from this process's
  // directory, before the change to `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  const std::string program =
      options.program.empty() ? std::string(QX_BINARY_PATH) : options.program.string();
  std::vector<std::string> argv_text = {program};
  std::string limits;
  if (options.address_space_mib) {
    // The shell counts this limit in KiB: 512 MiB becomes 524288.
    limits += "ulimit -v " + std::to_string(*options.address_space_mib * 1024) + " && ";
  }
  if (options.file_size_blocks) {
    // POSIX shells count this limit in 512-byte blocks.
    limits += "ulimit -f " + std::to_string(*options.file_size_blocks) + " && ";
  }
  if (!limits.empty()) {
    // The shell sets the caps and is replaced by the program, whose status is the child's.
    argv_text = {"/bin/sh", "-c", limits + "exec \"$0\" \"$@\"", program};
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into the strings of `argv_text`, which must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = build_env(options.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  check(rc, ("posix_spawn " + program).c_str());

  // Feed standard input without blocking on a child that does not read it.
  ::signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  int in_fd = in_pipe[1];
  if (options.stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could wait for a child that is itself waiting for its
    // output to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }

  RunResult result;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  bool open[2] = {true, true};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool killed = false;
  bool interrupted = false;
  // Ends when both outputs are closed, not when the child exits, so output left in the pipes is
  // still collected.
  while (open[0] || open[1]) {
    std::vector<pollfd> polls;
    for (int i = 0; i < 2; ++i) {
      if (open[i]) polls.push_back({fds[i], POLLIN, 0});
    }
    if (in_fd >= 0) polls.push_back({in_fd, POLLOUT, 0});
    // The 200 ms limit lets the interrupt condition and the deadline be checked even while the
    // child is silent.
    int n = ::poll(polls.data(), polls.size(), 200);
    if (n < 0 && errno != EINTR) break;
    for (const auto& p : polls) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        ssize_t w =
            ::write(in_fd, options.stdin_data.data() + fed, options.stdin_data.size() - fed);
        if (w > 0) fed += static_cast<size_t>(w);
        // An error such as EPIPE, from a child that closed its input, counts the rest as fed, so
        // the descriptor is closed instead of polled again.
        if (w < 0 && errno != EAGAIN) fed = options.stdin_data.size();
        if (fed == options.stdin_data.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      // A hang-up without data also gets here; the read then returns 0 and marks the stream as
      // ended.
      int i = p.fd == fds[0] ? 0 : 1;
      char buf[8192];
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        open[i] = false;
      }
    }
    // The signal is sent at most once, and not at all if both outputs close before `when` returns
    // true.
    if (options.interrupt && !interrupted && options.interrupt->when()) {
      ::kill(pid, options.interrupt->signal);
      interrupted = true;
      if (options.interrupt->after) options.interrupt->after();
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell convention: a child killed by SIGKILL (9) gives 137, which is also how a run
    // stopped at the deadline appears.
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

// Both names are among the cleared ones, so the child sees these values whatever the caller's
// environment holds.
CliTest::CliTest() {
  env_["HOME"] = home_.path().string();
  env_["NO_COLOR"] = "1";
}

RunResult CliTest::run(const std::vector<std::string>& args) { return run_in(cwd(), args); }

// `program` and `interrupt` keep their defaults here; run_interrupted() fills in the latter
// itself.
RunOptions CliTest::options_in(const std::filesystem::path& dir) const {
  RunOptions options;
  options.cwd = dir;
  options.env = env_;
  options.stdin_data = stdin_;
  options.stdout_file = stdout_file_;
  options.address_space_mib = address_space_mib_;
  options.append_stdout = append_stdout_;
  options.close_stdout = close_stdout_;
  options.file_size_blocks = file_size_blocks_;
  return options;
}

RunResult CliTest::run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  return run_binary(args, options_in(dir));
}

RunResult CliTest::run_interrupted(const std::vector<std::string>& args, int signal,
                                   std::function<bool()> when, std::function<void()> after) {
  RunOptions options = options_in(cwd());
  options.interrupt = RunOptions::Interrupt{signal, std::move(when), std::move(after)};
  return run_binary(args, options);
}

std::filesystem::path CliTest::settings_path() const {
  return home() / ".config" / "quorvex" / "config.json";
}

void CliTest::write_settings(const std::string& json) { write_file(settings_path(), json); }

std::string CliTest::read_settings() const { return read_file(settings_path()); }

void CliTest::write_binding(const std::string& json, const std::filesystem::path& dir) {
  write_file((dir.empty() ? cwd() : dir) / ".quorvex", json);
}

RunResult run_as_nobody(const std::filesystem::path& dir, const std::filesystem::path& home,
                        const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir;
  options.env = {{"HOME", home.string()}, {"NO_COLOR", "1"}};
  options.program = "/usr/bin/setpriv";
  // setpriv switches to the other user and then replaces itself with the program, so the status
  // returned is the program's own. Switching needs root.
  std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   QX_BINARY_PATH};
  full.insert(full.end(), args.begin(), args.end());
  return run_binary(full, options);
}

}  // namespace quorvex::testing
