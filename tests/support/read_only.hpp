// For the tests of opens that only read: what a file is (to check that an open left it as it was),
// and a step run as another user, who may only read what root made.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace quorvex::testing {

// A file's bytes, length, inode and modification and change times.
struct FileState {
  std::string bytes;
  uint64_t size = 0;
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileState&) const = default;
};
std::ostream& operator<<(std::ostream& os, const FileState& s);

FileState file_state(const std::filesystem::path& path);

// The state of everything under `dir` by its path relative to `dir`: each file's (`file_state`),
// and each directory's inode and times (its bytes empty); links as they are, not followed.
std::map<std::string, FileState> tree_state(const std::filesystem::path& dir);

// Runs `step` in a child process as uid and gid 65534 without supplementary groups, and returns
// the text it returned (or says how the child ended, where it did not return); nothing when this
// process cannot act as that user (it is not root). The child's standard error is passed through.
std::optional<std::string> run_as_nobody_in_child(const std::function<std::string()>& step);

// Makes `dir` and everything in it readable by all and writable by none (files 0444, directories
// 0555), so that an open for writing fails for every user but root.
void make_read_only(const std::filesystem::path& dir);
// Makes them writable by their owner again (files 0644, directories 0755), for clean-up.
void make_writable(const std::filesystem::path& dir);

}  // namespace quorvex::testing
