// What an open of a write-ahead log (or of a store built on one) may do to its files. A command
// states it once, where it takes the data directory, and every open it makes is handed that value.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/io_error.hpp"

namespace quorvex::platform {

enum class LogAccess : uint8_t {
  // Opens files read-only and creates nothing (a missing log is an empty one). A torn tail is
  // judged as a writing open judges it and read up to where that open would cut, but left as it
  // is: the open says what a writing one would cut there. Nothing is healed, cut or appended.
  kRead,
  // Creates what is missing, cuts a torn tail and may append.
  kWrite,
};

// The error of a change asked of what was opened with `LogAccess::kRead` (EBADF, as a write
// through a descriptor open for reading only).
inline IoError refused_to_reader() {
  return IoError::custom(EBADF, "opened to read only: nothing is written");
}

}  // namespace quorvex::platform
