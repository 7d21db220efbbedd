// File-system steps shared by every writer and reader of the program's own files: durable syncs
// of files and directories, directory creation that survives a crash, opening and reading files
// that must be regular files (never a FIFO, a device or a directory, and never blocking on one),
// and atomic replacement of a small file.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace quorvex::platform::fs {

// Flushes `fd` to stable storage (the full-sync control where the system has one), retrying
// while interrupted.
std::expected<void, IoError> full_sync(int fd);

// Writes all of `bytes` at the descriptor's position, going on after short writes and EINTR. A
// write that makes no progress fails with "failed to write whole buffer"; after a failure an
// unknown part of `bytes` may have reached the file.
std::expected<void, IoError> write_all(int fd, std::span<const uint8_t> bytes);

// Cuts the file open at `fd` to `size` bytes through the descriptor (never by name), retrying
// while interrupted.
std::expected<void, IoError> truncate_fd(int fd, uint64_t size);

// Test hooks: when set and returning a non-zero errno, `full_sync`, `write_all` and `truncate_fd`
// fail with it without touching the file (a disk that fails its flush, a full disk, a file that
// cannot be cut back). Tests set and clear them on one thread.
inline std::function<int()> sync_fault_for_test;
inline std::function<int()> write_fault_for_test;
inline std::function<int()> truncate_fault_for_test;

// Makes a create or rename inside `dir` durable ("." when `dir` is empty).
std::expected<void, IoError> sync_directory(const std::filesystem::path& dir);

// Creates `dir` and its missing parents (0777 & ~umask), syncing the parent of every directory
// it creates; an existing directory is fine, anything else at that path is ENOTDIR.
std::expected<void, IoError> create_directories_durably(const std::filesystem::path& dir);

// Opens `path` with `flags` (O_RDONLY or O_RDWR, O_APPEND and O_NOFOLLOW allowed; O_CREAT is
// refused) and returns the descriptor when it is a regular file. The open itself never blocks (a
// FIFO without a writer, a terminal); anything but a regular file is closed again and refused
// with "not a regular file" (EINVAL). With O_NOFOLLOW a symbolic link at `path` itself is refused
// with "is a symbolic link; not followed" (ELOOP); links among the directories on the way are
// still followed. A missing file is ENOENT, as the system says. The caller owns the descriptor.
std::expected<int, IoError> open_regular(const std::filesystem::path& path, int flags);

// Refuses the file open at `fd` unless it is a regular file with exactly one link: a log, a
// temporary or a manifest that this program cuts, appends to or rewrites must not be shared with
// another name, or the change would reach a copy made with `cp -al` (which shares every file with
// the original) too. The error names `path`: "not a regular file" (EINVAL), or that the file has
// N links and that such a copy shares files with the original, to be made with `cp -a` (EMLINK).
std::expected<void, IoError> refuse_shared_file(int fd, const std::filesystem::path& path);

// Opens a log file at `path` with O_RDWR | O_APPEND, creating it (0666 & ~umask) when nothing is
// there. Only the file itself is ever opened: a symbolic link at `path`, dangling or not, is
// refused as `open_regular` with O_NOFOLLOW refuses it, and so is anything but a regular file.
// `created` tells whether the file was made here.
std::expected<int, IoError> open_or_create_appendable(const std::filesystem::path& path,
                                                      bool& created);

// Opens `path` for writing from its start, creating it (`mode` & ~umask) when missing, and empties
// it: the file this process will rewrite and then rename into place. A symbolic link at `path` is
// refused (as `open_regular` with O_NOFOLLOW), and so is anything but a regular file; an existing
// file is emptied through the descriptor once it is known to be one, never by its name.
std::expected<int, IoError> open_for_rewrite(const std::filesystem::path& path, mode_t mode);

// What `read_regular_file` insists on besides a regular file.
struct ReadLimits {
  // A larger file is refused unread ("file is larger than N bytes", EFBIG).
  uint64_t max_bytes = UINT64_MAX;
  // Refuses a file that another user owns ("not owned by the current user", EPERM).
  bool owned_by_current_user = false;
};

// The whole content of the regular file at `path`, read once, up to the length it had when
// opened. Errors as `open_regular`, plus the limits above.
std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                      const ReadLimits& limits = {});

// True when the file-system entry at `path` itself (a link, not its target) and what it leads to
// both belong to the effective user. False when either does not, or nothing is there.
bool owned_by_current_user(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` in one step: a temporary file beside it with `mode`,
// written, synced, renamed over the target, then the directory synced. A symbolic link stays a
// link: the file it points at is replaced. On failure the temporary file is removed and the
// target left as it was.
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                          mode_t mode);

// An open file descriptor, closed when the holder goes away; -1 holds nothing. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Hands the descriptor over; the holder no longer closes it.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

}  // namespace quorvex::platform::fs
