// What the process settles once, first thing in `main`, before anything opens a file or a socket:
// the descriptors it was started with, and how it ends when memory runs out where no exception may
// pass.
#pragma once

#include <string_view>

namespace quorvex::platform {

// Holds a closed standard descriptor (0, 1 or 2) on /dev/null, opened so that it still cannot be
// used (reads of 0 and writes to 1 and 2 fail with EBADF, as on a closed descriptor): no file or
// socket opened later can take its number and receive what was meant for standard output. Then
// records which descriptors are open, so that a destination naming one (/dev/fd/N,
// /proc/self/fd/N, /dev/stdout) is taken only when the program was started with it. Call once,
// on the main thread, before anything else runs.
void settle_descriptors_at_start();

// True when `fd` (0, 1 or 2) was closed when the program started (and is held on /dev/null).
bool standard_descriptor_was_closed(int fd);

// True when `fd` was open when the program started, as recorded by
// `settle_descriptors_at_start`. A descriptor the program opened itself since (libcurl's socket,
// a file of its own) is not. Before the record is made (a library used without that start-up),
// every descriptor open now counts.
bool descriptor_open_at_start(int fd);

// Running out of memory ends the program with an error report, never with a signal. An allocation
// failure is an ordinary `std::bad_alloc` where it can propagate; but one thrown where no exception
// may pass (a destructor that allocates while an earlier failure unwinds the stack, as nlohmann's
// destructor of a large array does) reaches `std::terminate`, whose default is SIGABRT. Installed
// once at start, this makes that path end the process as the report of a failed command does:
// the temporaries registered for signal clean-up (platform/signal_cleanup.hpp) are removed,
// standard output is flushed, `report` goes to standard error and the status is 1, with nothing
// allocated on the way. Any other cause of `std::terminate` keeps the previous handler. `report`
// must stay valid for the life of the process.
void end_cleanly_when_memory_runs_out(std::string_view report);

}  // namespace quorvex::platform
