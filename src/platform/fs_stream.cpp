#include "platform/fs_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/fs.hpp"

namespace quorvex::platform::fs {
namespace {

mode_t current_umask() {
  // The mask can only be read by setting it; the program is single-threaded while it does so.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

int close_checked(int fd) {
  int rc = ::close(fd);
  return rc == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

std::expected<std::string, IoError> read_to_end(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last());
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last());
  auto out = read_to_end(fd);
  ::close(fd);
  return out;
}

std::expected<StreamedFile, IoError> StreamedFile::open(const std::filesystem::path& target) {
  StreamedFile f;
  f.target_ = target;
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return std::unexpected(IoError::last());
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    f.in_place_ = true;
    f.fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (f.fd_ < 0) return std::unexpected(IoError::last());
    return f;
  }
  std::filesystem::path real = target;
  std::error_code ec;
  if (exists && std::filesystem::is_symlink(target, ec)) {
    real = std::filesystem::canonical(target, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  }
  f.target_ = real;
  f.mode_ = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
  std::filesystem::path dir = real.parent_path();
  std::string pattern = (dir.empty() ? std::string() : dir.string() + "/") + "." +
                        real.filename().string() + ".XXXXXX";
  TerminationSignalsHeld held;
  f.fd_ = ::mkstemp(pattern.data());
  if (f.fd_ < 0) return std::unexpected(IoError::last());
  f.temp_ = pattern;
  f.on_interrupt_ = RemoveOnTermination(f.temp_);
  return f;
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      in_place_(other.in_place_),
      mode_(other.mode_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      on_interrupt_(std::move(other.on_interrupt_)) {
  other.temp_.clear();
}

StreamedFile::~StreamedFile() { discard(); }

void StreamedFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  on_interrupt_.release();
}

std::expected<void, IoError> StreamedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, IoError> StreamedFile::commit() {
  if (in_place_) {
    int err = close_checked(std::exchange(fd_, -1));
    if (err != 0) return std::unexpected(IoError::from_errno(err));
    return {};
  }
  int err = 0;
  if (::fchmod(fd_, mode_) != 0) err = errno;
  if (err == 0) {
    if (auto synced = full_sync(fd_); !synced) err = synced.error().code();
  }
  if (err == 0) err = close_checked(std::exchange(fd_, -1));
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    return std::unexpected(IoError::from_errno(err));
  }
  temp_.clear();
  on_interrupt_.release();
  return sync_directory(target_.parent_path());
}

}  // namespace quorvex::platform::fs
