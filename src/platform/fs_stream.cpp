#include "platform/fs_stream.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Where the bytes for a destination path go.
struct Destination {
  // One of this process's open descriptors: written through it as it stands (appending when it
  // was opened to append, at its offset otherwise), as if the bytes had been printed there.
  std::optional<int> descriptor;
  // Otherwise the file itself, symbolic links at the last name followed; `st` when it exists.
  std::filesystem::path path;
  bool exists = false;
  struct stat st {};
};

// The descriptor `path` names when it is an entry of this process's descriptor directory, the
// place /dev/stdout, /dev/stderr and /dev/fd/N lead to.
std::optional<int> descriptor_named(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::filesystem::path parent = path.parent_path();
  char* real = ::realpath(parent.empty() ? "." : parent.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  bool ours = real == fmt::format("/proc/{}/fd", ::getpid());
  std::free(real);
  if (!ours) return std::nullopt;
  return std::stoi(name);
}

bool is_standard_output(const struct stat& st) {
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// Follows symbolic links at the last name of `target` one by one, as opening it would, so that
// a link whose target does not exist yet leads to the path to create.
std::expected<Destination, IoError> resolve_destination(const std::filesystem::path& target) {
  constexpr int kMaxLinks = 40;
  Destination dest;
  dest.path = target;
  for (int links = 0;; ++links) {
    if (auto fd = descriptor_named(dest.path)) {
      dest.descriptor = fd;
      return dest;
    }
    if (::lstat(dest.path.c_str(), &dest.st) != 0) {
      if (errno != ENOENT) return std::unexpected(IoError::last());
      return dest;
    }
    if (!S_ISLNK(dest.st.st_mode)) break;
    if (links == kMaxLinks) return std::unexpected(IoError::from_errno(ELOOP));
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(dest.path, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    dest.path = next.is_absolute() ? next : dest.path.parent_path() / next;
  }
  dest.exists = true;
  // Our own standard output redirected to a file (`--out /dev/stdout >> log`, or the file named
  // twice): replacing it would wipe what the shell meant to append to.
  if (S_ISREG(dest.st.st_mode) && is_standard_output(dest.st)) dest.descriptor = STDOUT_FILENO;
  return dest;
}

// The mkstemp pattern of the hidden temporary beside `target`: ".{name}.XXXXXX", the name cut
// short (at a character boundary) when the whole would not fit the directory's name limit.
std::string temporary_pattern(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  long name_max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  constexpr std::size_t kAdded = std::string_view(".").size() + std::string_view(".XXXXXX").size();
  std::string name = target.filename().string();
  std::size_t limit = static_cast<std::size_t>(name_max);
  std::size_t room = limit > kAdded ? limit - kAdded : 1;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return (dir.empty() ? std::string() : dir.string() + "/") + "." + name + ".XXXXXX";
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
  auto dest = resolve_destination(target);
  if (!dest) return std::unexpected(dest.error());
  if (dest->descriptor) {
    // Earlier output through stdio must come first.
    if (*dest->descriptor == STDOUT_FILENO) std::fflush(stdout);
    f.in_place_ = true;
    f.fd_ = ::fcntl(*dest->descriptor, F_DUPFD_CLOEXEC, 0);
    if (f.fd_ < 0) return std::unexpected(IoError::last());
    return f;
  }
  const struct stat& st = dest->st;
  if (dest->exists && S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (dest->exists && !S_ISREG(st.st_mode)) {
    f.in_place_ = true;
    f.fd_ = ::open(dest->path.c_str(), O_WRONLY | O_CLOEXEC);
    if (f.fd_ < 0) return std::unexpected(IoError::last());
    return f;
  }
  f.target_ = dest->path;
  f.mode_ = dest->exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
  std::string pattern = temporary_pattern(f.target_);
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
