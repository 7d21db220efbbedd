// Opening and measuring a write-ahead log file, the same way for the record log and the column
// log: only the log file itself, never a link to it or a second name of it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/io_error.hpp"

namespace quorvex::platform {

// The length of the file open at `fd`, from its status.
std::expected<uint64_t, IoError> file_length(int fd);

// Opens the log at `path` with `flags` (O_RDONLY or O_RDWR, O_APPEND allowed; never O_CREAT) and
// returns the descriptor, which the caller owns. Only a regular file with exactly one link is a
// log: a symbolic link at `path` is refused, not followed, so that a link planted at the log's name
// never has its target read, cut or appended to; anything but a regular file (a FIFO, a device)
// is refused without blocking on it; and a file another name shares (a copy made with `cp -al`)
// is refused, since cutting it would change the original too. A missing file is ENOENT. Errors as
// `fs::open_regular` and `fs::refuse_shared_file`.
std::expected<int, IoError> open_log(const std::filesystem::path& path, int flags);

}  // namespace quorvex::platform
