#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quorvex::platform::fs {

std::expected<void, IoError> full_sync(int fd) {
  for (;;) {
#ifdef F_FULLFSYNC
    int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    int rc = ::fsync(fd);
#endif
    if (rc == 0) return {};
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

std::expected<void, IoError> sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last());
  auto synced = full_sync(fd);
  ::close(fd);
  return synced;
}

std::expected<void, IoError> create_directories_durably(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = dir;
  while (!at.empty()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(IoError::last());
    missing.push_back(at);
    std::filesystem::path parent = at.parent_path();
    if (parent == at) break;
    at = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
    if (auto s = sync_directory(it->parent_path()); !s) return s;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  return {};
}

}  // namespace quorvex::platform::fs
