/*
 * Measures a log through its descriptor, and opens one only if the path is no symbolic link and
 * the file passes the shared-file check.
 */
#include "platform/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.hpp"

namespace quorvex::platform {

std::expected<uint64_t, IoError> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
  return static_cast<uint64_t>(st.st_size);
}

std::expected<int, IoError> open_log(const std::filesystem::path& path, int flags) {
  auto opened = fs::open_regular(path, flags | O_NOFOLLOW);
  if (!opened) return opened;
  // The check needs the open descriptor, so a refusal must close it here.
  if (auto own = fs::refuse_shared_file(*opened, path); !own) {
    ::close(*opened);
    return std::unexpected(own.error());
  }
  return opened;
}

}  // namespace quorvex::platform
