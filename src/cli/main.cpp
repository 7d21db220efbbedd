// Process entry: hands control to the program's main in app.cpp.
#include "cli/app.hpp"

int main(int argc, char** argv) { return quorvex::cli::program_main(argc, argv); }
