#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quorvex::platform::process {
namespace {

// Owns the spawn attribute and file-action objects of one start.
class SpawnSetup {
 public:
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

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The child's environment as "NAME=value" texts: ours (or none), then each change in order.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  if (!options.clear_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.env_changes) {
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' &&
             entry.compare(0, name.size(), name) == 0;
    });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// `envp` null: our own environment.
std::expected<pid_t, IoError> start(SpawnSetup& s, const std::vector<std::string>& argv,
                                    const std::vector<std::string>* envp = nullptr) {
  if (argv.empty()) return std::unexpected(IoError::custom(EINVAL, "no program to run"));
  if (int rc = close_the_rest(s); rc != 0) return std::unexpected(IoError::from_errno(rc));
  std::vector<char*> args = c_argv(argv);
  std::vector<char*> env;
  if (envp != nullptr) env = c_argv(*envp);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], s.actions(), s.attr(), args.data(),
                        envp != nullptr ? env.data() : environ);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  return pid;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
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

std::string Finished::exit_status() const {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(sig);
    if (auto name = signal_name(sig)) text += " (" + std::string(*name) + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  // Only stopped or continued children have other statuses, and we never ask for those.
  return "unix_wait_status(" + std::to_string(wait_status) + ")";
}

std::optional<std::string_view> signal_name(int sig) {
  // By the platform's own numbers: they differ between Linux and macOS.
  static constexpr std::pair<int, std::string_view> kNames[] = {
      {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
      {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
      {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
      {SIGSYS, "SIGSYS"},
#ifdef SIGSTKFLT
      {SIGSTKFLT, "SIGSTKFLT"},
#endif
#ifdef SIGPWR
      {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGEMT
      {SIGEMT, "SIGEMT"},
#endif
#ifdef SIGINFO
      {SIGINFO, "SIGINFO"},
#endif
  };
  for (const auto& [number, name] : kNames) {
    if (number == sig) return name;
  }
  return std::nullopt;
}

namespace {

// One pipe being drained into a text (up to `room` bytes kept) or a sink.
struct Drain {
  Fd fd;
  std::string* text = nullptr;
  const std::function<void(std::string_view)>* sink = nullptr;
};

// Reads every pipe until each reaches end of file, whichever has data first, so the child
// never waits on a full pipe of one stream while we wait on the other.
std::expected<void, IoError> drain_all(std::vector<Drain>& pipes, std::size_t max_output,
                                       bool& truncated) {
  char buf[65536];
  while (true) {
    std::vector<pollfd> polled;
    std::vector<Drain*> owners;
    for (auto& p : pipes) {
      if (p.fd.get() < 0) continue;
      polled.push_back({p.fd.get(), POLLIN, 0});
      owners.push_back(&p);
    }
    if (polled.empty()) return {};
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Drain& p = *owners[i];
      ssize_t n = ::read(p.fd.get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        p.fd.reset();
        continue;
      }
      auto got = static_cast<std::size_t>(n);
      if (p.sink != nullptr) {
        (*p.sink)(std::string_view(buf, got));
        continue;
      }
      std::size_t room = max_output - p.text->size();
      std::size_t take = got < room ? got : room;
      p.text->append(buf, take);
      if (take < got) truncated = true;
    }
  }
}

}  // namespace

std::expected<Finished, IoError> run(const std::vector<std::string>& argv,
                                     const RunOptions& options) {
  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last());
  Fd out_read(out_fds[0]);
  Fd out_write(out_fds[1]);
  Fd err_read;
  Fd err_write;
  if (options.error_output == ErrorOutput::kCapture) {
    int err_fds[2];
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last());
    err_read = Fd(err_fds[0]);
    err_write = Fd(err_fds[1]);
  }

  SpawnSetup s;
  if (!s.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
  if (int rc = prepare(s, /*new_session=*/false, options.inherit_stdin); rc != 0) {
    return std::unexpected(IoError::from_errno(rc));
  }
  int rc = options.discard_output
               ? posix_spawn_file_actions_addopen(s.actions(), 1, "/dev/null", O_WRONLY, 0)
               : posix_spawn_file_actions_adddup2(s.actions(), out_write.get(), 1);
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
        rc = posix_spawn_file_actions_adddup2(s.actions(), out_write.get(), 2);
        break;
      case ErrorOutput::kCapture:
        rc = posix_spawn_file_actions_adddup2(s.actions(), err_write.get(), 2);
        break;
    }
  }
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  std::vector<std::string> env;
  bool own_env = options.clear_env || !options.env_changes.empty();
  if (own_env) env = child_environment(options);
  auto pid = start(s, argv, own_env ? &env : nullptr);
  if (!pid) return std::unexpected(pid.error());
  // End of file arrives once the child (and its children) close their copies.
  out_write.reset();
  err_write.reset();

  Finished done;
  std::vector<Drain> pipes(2);
  pipes[0].fd = std::move(out_read);
  pipes[0].text = &done.output;
  if (options.output_sink) pipes[0].sink = &options.output_sink;
  pipes[1].fd = std::move(err_read);
  pipes[1].text = &done.error_text;
  auto drained = drain_all(pipes, options.max_output, done.truncated);
  // The child is reaped even when reading failed, so it never lingers as a zombie.
  while (::waitpid(*pid, &done.wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  if (!drained) return std::unexpected(drained.error());
  return done;
}

std::expected<void, IoError> spawn_detached(const std::vector<std::string>& argv) {
  SpawnSetup s;
  if (!s.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
  int rc = prepare(s, /*new_session=*/true);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(s.actions(), 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(s.actions(), 2, "/dev/null", O_WRONLY, 0);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  auto pid = start(s, argv);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

}  // namespace quorvex::platform::process
