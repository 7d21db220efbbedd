// A fault injector for log writers: caps the size of files this process may write, so that a
// write crossing the cap fails part-way (EFBIG) instead of raising SIGXFSZ.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace quorvex::testing {

// The cap holds while the object lives; the previous limit and SIGXFSZ handling come back with
// its end. Process-wide: keep the scope to the one write under test.
class FileSizeCap {
 public:
  explicit FileSizeCap(uint64_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &previous_, nullptr);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit saved_{};
  struct sigaction previous_ {};
};

}  // namespace quorvex::testing
