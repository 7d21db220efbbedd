// File-system steps shared by every writer and reader of the program's own files: durable syncs
// of files and directories, and directory creation that survives a crash.
#pragma once

#include <unistd.h>

#include <expected>
#include <filesystem>

#include "platform/io_error.hpp"

namespace quorvex::platform::fs {

// Flushes `fd` to stable storage (the full-sync control where the system has one), retrying
// while interrupted.
std::expected<void, IoError> full_sync(int fd);

// Makes a create or rename inside `dir` durable ("." when `dir` is empty).
std::expected<void, IoError> sync_directory(const std::filesystem::path& dir);

// Creates `dir` and its missing parents (0777 & ~umask), syncing the parent of every directory
// it creates; an existing directory is fine, anything else at that path is ENOTDIR.
std::expected<void, IoError> create_directories_durably(const std::filesystem::path& dir);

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
