/*
 * Takes snapshots of files and trees that tests compare for equality, and runs a step without
 * root's rights in a forked child. The snapshots hold contents as well as inode and times, so a
 * rewrite with the same bytes still shows. The mode changes share one walk, whose order depends on
 * whether the tree is being opened or closed.
 */
#include "support/read_only.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvex::testing {

namespace fs = std::filesystem;

std::ostream& operator<<(std::ostream& os, const FileState& s) {
  return os << "{" << s.size << " bytes, inode " << s.inode << ", mtime " << s.mtime_ns
            << ", ctime " << s.ctime_ns << "}";
}

// Follows links. A path that cannot be examined gives the default state, so two snapshots of a
// missing file are equal.
FileState file_state(const fs::path& path) {
  FileState state;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  state.bytes = bytes.str();
  state.size = static_cast<uint64_t>(st.st_size);
  state.inode = st.st_ino;
  // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
  state.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  state.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return state;
}

std::map<std::string, FileState> tree_state(const fs::path& dir) {
  std::map<std::string, FileState> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    // is_regular_file() follows links, so without the second test a link to a file would be
    // recorded as its target.
    if (e.is_regular_file() && !e.is_symlink()) {
      out[name] = file_state(e.path());
      continue;
    }
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    FileState state;
    state.inode = st.st_ino;
    state.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    out[name] = state;
  }
  return out;
}

std::optional<std::string> run_as_nobody_in_child(const std::function<std::string()>& step) {
  if (::geteuid() != 0) return std::nullopt;
  int result[2];
  if (::pipe(result) != 0) return std::nullopt;
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    // Groups go first: once the uid is dropped, the process may no longer change them. Status 77
    // tells the parent that the switch failed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(77);
    const std::string text = step();
    std::fflush(stderr);
    (void)!::write(result[1], text.data(), text.size());
    _exit(0);
  }
  ::close(result[1]);
  std::string text;
  char buf[4096];
  // Read to the end before waiting: a child with more text than the pipe holds would otherwise
  // block in its write while the parent waits for it.
  for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(result[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "the child could not be waited for";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child ended with wait status " + std::to_string(status);
  }
  return text;
}

namespace {

void set_modes(const fs::path& dir, fs::perms files, fs::perms dirs) {
  // When opening, the top directory changes before the walk has to list it; when closing, it
  // changes last.
  if (dirs == fs::perms(0755)) fs::permissions(dir, dirs);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink()) continue;
    fs::permissions(e.path(), e.is_directory() ? dirs : files);
  }
  if (dirs != fs::perms(0755)) fs::permissions(dir, dirs);
}

}  // namespace

void make_read_only(const fs::path& dir) { set_modes(dir, fs::perms(0444), fs::perms(0555)); }

void make_writable(const fs::path& dir) { set_modes(dir, fs::perms(0644), fs::perms(0755)); }

}  // namespace quorvex::testing
