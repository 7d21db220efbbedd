#include "platform/startup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "platform/signal_cleanup.hpp"

namespace quorvex::platform {
namespace {

// The standard descriptors that were closed when the program started (then held on /dev/null).
bool g_closed_at_start[3] = {};
// The descriptors open at start, ascending; meaningful once `g_recorded` is set.
std::vector<int> g_open_at_start;
bool g_recorded = false;

bool is_open_now(int fd) { return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (is_open_now(fd)) continue;
    // The lowest free number is `fd` itself. Opened the other way round, the descriptor stays as
    // unusable as a closed one.
    int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held < 0) continue;
    if (held != fd) {
      ::close(held);
      continue;
    }
    g_closed_at_start[fd] = true;
  }
}

// The open descriptors, from the process's descriptor directory; where that is not mounted, by
// asking for each number up to the descriptor limit (bounded, as the limit may be huge).
std::vector<int> list_open_descriptors() {
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || fd < 0 || fd == own) continue;
      open.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
  } else {
    rlimit limit{};
    rlim_t top = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      top = std::min<rlim_t>(limit.rlim_cur, 1 << 16);
    }
    for (int fd = 0; static_cast<rlim_t>(fd) < top; ++fd) {
      if (is_open_now(fd)) open.push_back(fd);
    }
  }
  std::sort(open.begin(), open.end());
  return open;
}

}  // namespace

void settle_descriptors_at_start() {
  hold_closed_standard_descriptors();
  g_open_at_start = list_open_descriptors();
  g_recorded = true;
}

bool standard_descriptor_was_closed(int fd) {
  return fd >= STDIN_FILENO && fd <= STDERR_FILENO && g_closed_at_start[fd];
}

bool descriptor_open_at_start(int fd) {
  if (fd < 0 || standard_descriptor_was_closed(fd)) return false;
  if (!g_recorded) return is_open_now(fd);
  return std::binary_search(g_open_at_start.begin(), g_open_at_start.end(), fd);
}

namespace {

std::string_view g_report;
std::terminate_handler g_previous_terminate = nullptr;

bool failed_to_allocate() noexcept {
  const std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

[[noreturn]] void on_terminate() {
  if (failed_to_allocate()) {
    remove_registered_paths();
    (void)std::fflush(stdout);
    write_to_stderr(g_report);
    ::_exit(1);
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

void end_cleanly_when_memory_runs_out(std::string_view report) {
  g_report = report;
  std::terminate_handler previous = std::set_terminate(on_terminate);
  if (previous != on_terminate) g_previous_terminate = previous;
}

}  // namespace quorvex::platform
