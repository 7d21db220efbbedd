// Keeps the processes this test starts from dumping core while it lives: a test that ends its
// command by SIGQUIT (whose default action dumps core) would otherwise leave core files and spend
// the time writing them.
#pragma once

#include <sys/resource.h>

namespace quorvex::testing {

class NoCoreDumps {
 public:
  NoCoreDumps() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreDumps() { ::setrlimit(RLIMIT_CORE, &saved_); }
  NoCoreDumps(const NoCoreDumps&) = delete;
  NoCoreDumps& operator=(const NoCoreDumps&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace quorvex::testing
