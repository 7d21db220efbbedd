// Process entry: settles the descriptors the program was started with and the file-size signal
// before anything opens a file or a socket, then hands control to the program's main in app.cpp.
#include "cli/app.hpp"
#include "platform/signal_cleanup.hpp"
#include "platform/startup.hpp"

int main(int argc, char** argv) {
  quorvex::platform::settle_descriptors_at_start();
  quorvex::platform::ignore_file_size_signal();
  return quorvex::cli::program_main(argc, argv);
}
