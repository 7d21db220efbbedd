/*
 * Starts other programs with posix_spawnp and either collects their output and waits, or leaves
 * them running. Both ways fill a SpawnSetup: prepare sets the signal attributes and standard
 * input, the caller adds the actions for descriptors 1 and 2, and start adds the closing of the
 * others, where that is a file action, and spawns. The child carries out file actions in the order
 * they were added, so the closing comes last: the pipe must still be open when it is duplicated.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace quorvex::platform::process {
namespace {

// Owns the spawn attribute and file-action objects of one start.
class SpawnSetup {
 public:
  // `ok_` ends up true only when both objects are initialised. If the second fails, the first is
  // destroyed here, so the destructor never touches an object that was not set up.
  SpawnSetup() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (ok_ && posix_spawn_file_actions_init(&actions_) != 0) {
      posix_spawnattr_destroy(&attr_);
      ok_ = false;
    }
  }
  ~SpawnSetup() {
    if (ok_) {
      posix_spawn_file_actions_destroy(&actions_);
      posix_spawnattr_destroy(&attr_);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  bool ok_ = false;
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Common to every start: signals we ignore go back to their defaults, nothing is blocked, a new
// session when asked, and every descriptor above the standard three is closed in the child.
int prepare(SpawnSetup& s, bool new_session, bool inherit_stdin = false) {
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) {
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#else
    flags |= POSIX_SPAWN_SETPGROUP;
#endif
  }
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  sigset_t defaults;
  sigemptyset(&defaults);
  // Only ignored signals need listing: exec resets caught ones by itself but keeps ignored ones
  // ignored. SIGKILL and SIGSTOP are left out because their action cannot be changed.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current;
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      sigaddset(&defaults, sig);
    }
  }
  sigset_t empty;
  sigemptyset(&empty);
  if (int rc = posix_spawnattr_setsigdefault(s.attr(), &defaults); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(s.attr(), &empty); rc != 0) return rc;
  if (int rc = posix_spawnattr_setflags(s.attr(), flags); rc != 0) return rc;
  if (inherit_stdin) return 0;
  return posix_spawn_file_actions_addopen(s.actions(), 0, "/dev/null", O_RDONLY, 0);
}

// Closes every descriptor above the standard three in the child, after the file actions before it.
int close_the_rest(SpawnSetup& s) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return posix_spawn_file_actions_addclosefrom_np(s.actions(), 3);
#else
  (void)s;  // macOS: POSIX_SPAWN_CLOEXEC_DEFAULT; elsewhere our descriptors are close-on-exec.
  return 0;
#endif
}

// The pointers borrow the strings of `argv`, which must outlive the result unchanged. Two
// arguments give three entries, the last being the null that ends the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Adds the last file action itself, so callers add theirs first and use a setup for one start
// only. posix_spawnp returns its error number, hence `rc` and not errno.
std::expected<pid_t, IoError> start(SpawnSetup& s, const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(IoError::custom(EINVAL, "no program to run"));
  if (int rc = close_the_rest(s); rc != 0) return std::unexpected(IoError::from_errno(rc));
  std::vector<char*> args = c_argv(argv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], s.actions(), s.attr(), args.data(), environ);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  return pid;
}

// Owns one descriptor, -1 standing for none. After an early `reset` the destructor closes nothing,
// so a number reused meanwhile is not closed by mistake.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

bool Finished::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// The kind of ending is tested before its value is extracted: on Linux 768 is a normal exit with
// status 3, while 9 is death by signal 9.
std::string Finished::describe() const {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    const char* name = strsignal(sig);
    return "killed by signal " + std::to_string(sig) +
           (name != nullptr ? " (" + std::string(name) + ")" : std::string());
  }
  return "wait status " + std::to_string(wait_status);
}

// Reads to end of file before waiting: a child with more output than the pipe holds would block in
// its write, and waiting first would never end.
std::expected<Finished, IoError> run(const std::vector<std::string>& argv,
                                     const RunOptions& options) {
  int fds[2];
  // Close-on-exec keeps these two numbers out of started programs; the copies dup2 makes at 1 and
  // 2 lack the flag and survive.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last());
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  SpawnSetup s;
  if (!s.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
  if (int rc = prepare(s, /*new_session=*/false, options.inherit_stdin); rc != 0) {
    return std::unexpected(IoError::from_errno(rc));
  }
  int rc = options.discard_output
               ? posix_spawn_file_actions_addopen(s.actions(), 1, "/dev/null", O_WRONLY, 0)
               : posix_spawn_file_actions_adddup2(s.actions(), write_end.get(), 1);
  if (rc == 0 && !options.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(s.actions(), options.working_dir.c_str());
  }
  if (rc == 0) {
    switch (options.error_output) {
      case ErrorOutput::kDiscard:
        rc = posix_spawn_file_actions_addopen(s.actions(), 2, "/dev/null", O_WRONLY, 0);
        break;
      case ErrorOutput::kInherit:
        break;
      case ErrorOutput::kMerge:
        // Copies the pipe, not descriptor 1: with `discard_output` set as well, only standard
        // error is collected.
        rc = posix_spawn_file_actions_adddup2(s.actions(), write_end.get(), 2);
        break;
    }
  }
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  auto pid = start(s, argv);
  if (!pid) return std::unexpected(pid.error());
  write_end.reset();  // EOF arrives once the child (and its children) close their copies

  Finished done;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Cannot wrap, as `output` never grows past `max_output`. With a limit of 10000 and two reads
    // of 8192 bytes, the first is kept whole and the second adds 1808 and sets `truncated`; output
    // of exactly the limit does not set it.
    size_t room = options.max_output - done.output.size();
    size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    done.output.append(buf, take);
    if (take < static_cast<size_t>(n)) done.truncated = true;
  }
  while (::waitpid(*pid, &done.wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  return done;
}

std::expected<void, IoError> spawn_detached(const std::vector<std::string>& argv) {
  SpawnSetup s;
  if (!s.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
  int rc = prepare(s, /*new_session=*/true);
  // No pipe here, since nobody stays to read it: the child would block once it was full.
  if (rc == 0) rc = posix_spawn_file_actions_addopen(s.actions(), 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(s.actions(), 2, "/dev/null", O_WRONLY, 0);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  auto pid = start(s, argv);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

}  // namespace quorvex::platform::process
