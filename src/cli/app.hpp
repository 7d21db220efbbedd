// The program's main: logging, parsing, session refresh, dispatch and the error report.
#pragma once

namespace quorvex::cli {

// Runs one command line to completion and returns the process exit status (0, 1 or 2).
int program_main(int argc, char** argv);

}  // namespace quorvex::cli
