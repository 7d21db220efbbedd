// Pauses the test builds' end-to-end tests hold a command at: the command opens a FIFO for reading
// and waits until a writer has opened it and closed it again, so a test knows the command has come
// that far and can act while it is held there. The program that ships has none of them.
#pragma once

#ifdef QX_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvex::cli {

// Waits at the FIFO `fifo` as above; returns at once when it cannot be opened.
inline void wait_on_fifo(const char* fifo) {
  int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (char c;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

// Waits at the FIFO that the environment variable `variable` names, when it names one.
inline void wait_on_fifo_named_by(const char* variable) {
  const char* fifo = std::getenv(variable);
  if (fifo != nullptr && *fifo != '\0') wait_on_fifo(fifo);
}

}  // namespace quorvex::cli
#endif
