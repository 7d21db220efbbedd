#include "cli/app.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/log.hpp"

namespace quorvex::cli {

int program_main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  platform::log::init_from_env();
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::fputs("quorvex 0.1.0-beta.2\n", stdout);
    return 0;
  }
  std::fputs("Error: command line parsing is not built yet\n", stderr);
  return 1;
}

}  // namespace quorvex::cli
