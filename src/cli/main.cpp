// Process entry: settles the standard descriptors and the file-size signal before anything opens a
// file or a socket, then hands control to the program's main in app.cpp.
#include "cli/app.hpp"
#include "platform/fs_stream.hpp"
#include "platform/signal_cleanup.hpp"

int main(int argc, char** argv) {
  quorvex::platform::fs::hold_closed_standard_descriptors();
  quorvex::platform::ignore_file_size_signal();
  return quorvex::cli::program_main(argc, argv);
}
