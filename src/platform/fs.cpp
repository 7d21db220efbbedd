#include "platform/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace quorvex::platform::fs {

std::expected<void, IoError> write_all(int fd, std::span<const uint8_t> bytes, uint64_t* written) {
  if (written != nullptr) *written = 0;
#ifdef QX_TEST_HOOKS
  if (write_fault_for_test) {
    if (int code = write_fault_for_test(); code != 0) {
      return std::unexpected(IoError::from_errno(code));
    }
  }
  if (write_fault_on_fd_for_test) {
    if (int code = write_fault_on_fd_for_test(fd); code != 0) {
      return std::unexpected(IoError::from_errno(code));
    }
  }
#endif
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last());
    if (n == 0) return std::unexpected(IoError::custom(EIO, "failed to write whole buffer"));
    done += static_cast<size_t>(n);
    if (written != nullptr) *written = done;
  }
  return {};
}

std::expected<CutBack, IoError> cut_back_own(int fd, uint64_t to, uint64_t left) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
  const auto now = static_cast<uint64_t>(st.st_size);
  if (now != left) return CutBack::kNotOurs;
  if (now == to) return CutBack::kNothing;
  if (auto cut = truncate_fd(fd, to); !cut) return std::unexpected(cut.error());
  if (auto s = full_sync(fd); !s) return std::unexpected(s.error());
  return CutBack::kCut;
}

IoError with_cut_back(const IoError& failure, const std::expected<CutBack, IoError>& cut,
                      uint64_t to, uint64_t left, std::string_view what, bool& in_doubt) {
  in_doubt = !cut || *cut == CutBack::kNotOurs;
  std::string outcome;
  if (!cut) {
    outcome = fmt::format(
        "{} could not be cut off ({}): they may or may not be in the log, and its next open may "
        "apply them",
        what, cut.error().message());
  } else if (*cut == CutBack::kNotOurs) {
    outcome = fmt::format(
        "{} were not cut off, since the log is no longer {} bytes long as this process left it "
        "(another process may be writing it): they may or may not be in the log, and its next "
        "open may apply them",
        what, left);
  } else if (*cut == CutBack::kCut) {
    outcome = fmt::format("{} were cut off: the log ends at {} bytes as before", what, to);
  } else {
    return failure;
  }
  return IoError::custom(failure.code(), fmt::format("{}; {}", failure.message(), outcome));
}

std::expected<void, IoError> truncate_fd(int fd, uint64_t size) {
#ifdef QX_TEST_HOOKS
  if (truncate_fault_for_test) {
    if (int code = truncate_fault_for_test(); code != 0) {
      return std::unexpected(IoError::from_errno(code));
    }
  }
#endif
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  return {};
}

std::expected<void, IoError> full_sync(int fd) {
#ifdef QX_TEST_HOOKS
  if (sync_fault_for_test) {
    if (int code = sync_fault_for_test(); code != 0)
      return std::unexpected(IoError::from_errno(code));
  }
#endif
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

void sync_parent_of_made_folder(int parent, const std::filesystem::path& shown,
                                const std::filesystem::path& made, Committed& committed) {
  std::optional<IoError> failed;
  if (parent < 0) {
    failed = IoError::last();
  } else {
    if (auto synced = full_sync(parent); !synced) failed = synced.error();
    ::close(parent);
  }
  if (failed) {
    committed.unconfirmed.push_back(Unconfirmed{.directory = shown,
                                                .files = {made},
                                                .created_directories = true,
                                                .opened = parent >= 0,
                                                .error = *failed});
  }
}

std::expected<Committed, IoError> make_directories(const std::filesystem::path& dir) {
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
  Committed made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
    std::filesystem::path parent = it->parent_path();
    if (parent.empty()) parent = ".";
    sync_parent_of_made_folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), parent,
                               *it, made);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  return made;
}

std::expected<void, IoError> create_directories_durably(const std::filesystem::path& dir) {
  auto made = make_directories(dir);
  if (!made) return std::unexpected(made.error());
  if (!made->unconfirmed.empty()) return std::unexpected(made->unconfirmed.front().error);
  return {};
}

std::string Unconfirmed::message() const {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.string());
  const bool one = names.size() == 1;
  std::string done = fmt::format("{} {} {}", fmt::join(names, " and "), one ? "was" : "were",
                                 created_directories ? "created" : "written");
  const char* its = one ? "its" : "their";
  if (!opened) {
    return fmt::format(
        "{}, but {} directory {} could not be opened to sync it, so the new {} may not survive a "
        "power loss: {}",
        done, its, directory.string(), one ? "name" : "names", error.message());
  }
  return fmt::format(
      "{}, but syncing {} directory {} failed, so {} in place but {} durability is not confirmed: "
      "{}",
      done, its, directory.string(),
      created_directories ? (one ? "the directory is" : "the directories are")
                          : (one ? "the file is" : "the files are"),
      its, error.message());
}

namespace {

IoError not_regular() { return IoError::custom(EINVAL, "not a regular file"); }

bool is_symlink(int dir_fd, const char* path) {
  struct stat st {};
  return ::fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens without blocking and keeps the descriptor only for a regular file. A relative `path` is
// looked up in the directory open at `dir_fd`.
std::expected<int, IoError> open_checked(const char* path, int flags, mode_t mode,
                                         int dir_fd = AT_FDCWD) {
  int fd = ::openat(dir_fd, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    IoError err = IoError::last();
    // The system says only "too many levels of symbolic links"; name what was refused.
    if (err.code() == ELOOP && (flags & O_NOFOLLOW) != 0 && is_symlink(dir_fd, path)) {
      return std::unexpected(IoError::custom(ELOOP, "is a symbolic link; not followed"));
    }
    return std::unexpected(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    IoError err = IoError::last();
    ::close(fd);
    return std::unexpected(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(not_regular());
  }
  // Regular files ignore the flag, but later readers and writers should see a plain descriptor.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::expected<int, IoError> open_regular(const std::filesystem::path& path, int flags) {
  if ((flags & O_CREAT) != 0) return std::unexpected(IoError::custom(EINVAL, "bad open flags"));
  return open_checked(path.c_str(), flags, 0);
}

std::expected<void, IoError> refuse_shared_file(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::custom(EINVAL, "not a regular file"));
  if (st.st_nlink != 1) {
    return std::unexpected(IoError::custom(
        EMLINK, fmt::format("{} has {} hard links: a copy made with `cp -al` shares its files with "
                            "the original, and changing it would change the original too (copy "
                            "with `cp -a`)",
                            path.string(), st.st_nlink)));
  }
  return {};
}

std::expected<int, IoError> open_or_create_appendable(const std::filesystem::path& path,
                                                      bool& created) {
  created = false;
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW;
  // Two rounds at most: a file that appears between the attempts is opened by the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = open_checked(path.c_str(), kFlags, 0);
    if (opened || opened.error().code() != ENOENT) return opened;
    auto made = open_checked(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (made) {
      created = true;
      return made;
    }
    if (made.error().code() != EEXIST) return made;
  }
  return std::unexpected(IoError::from_errno(EAGAIN));
}

std::expected<int, IoError> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  return open_checked(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                      const ReadLimits& limits) {
  auto opened = open_regular(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  auto fail = [fd](IoError err) {
    ::close(fd);
    return std::unexpected(std::move(err));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(IoError::last());
  if (limits.owned_by_current_user && st.st_uid != ::geteuid()) {
    return fail(IoError::custom(EPERM, "not owned by the current user"));
  }
  if (limits.single_link) {
    if (auto single = refuse_shared_file(fd, path); !single) return fail(single.error());
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (size > limits.max_bytes) {
    return fail(
        IoError::custom(EFBIG, fmt::format("file is larger than {} bytes", limits.max_bytes)));
  }
  // The length at open bounds the read: a file that grows meanwhile is not followed.
  std::string out(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(IoError::last());
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  ::close(fd);
  return out;
}

bool owned_by_current_user(const std::filesystem::path& path) {
  struct stat entry {};
  struct stat target {};
  if (::lstat(path.c_str(), &entry) != 0 || ::stat(path.c_str(), &target) != 0) return false;
  uid_t me = ::geteuid();
  return entry.st_uid == me && target.st_uid == me;
}

namespace {

// A non-blocking `flock` (exclusive, or shared with `shared`). On the directory's own descriptor,
// the failure a test asks for instead, where it asks for one.
int take_flock(int fd, bool directory, bool shared = false) {
#ifdef QX_TEST_HOOKS
  if (directory && lock_fault_for_test) {
    if (int code = lock_fault_for_test(); code != 0) {
      errno = code;
      return -1;
    }
  }
#else
  (void)directory;
#endif
  for (;;) {
    if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// File systems that lock nothing: the run goes on unprotected.
bool locks_nothing(int code) { return code == ENOLCK || code == EOPNOTSUPP; }

// Gives the lock file just made at `fd` the owner, group and read and write bits of the directory
// `dir`, so that whoever may write the directory may open it for writing. Only root may give a
// file away; another user gives it the directory's group where it belongs to that group, and
// otherwise grants no bits to its own group, which need not be the one that writes the directory.
// What cannot be done is left: the lock still works for this user.
void follow_directory(int fd, const struct stat& dir) {
  mode_t mode = (dir.st_mode & 0666) | 0600;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const uid_t owner = ::geteuid() == 0 ? dir.st_uid : static_cast<uid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) && owner != st.st_uid) || dir.st_gid != st.st_gid) {
    if (::fchown(fd, owner, dir.st_gid) != 0) mode &= ~static_cast<mode_t>(0060);
  }
  (void)::fchmod(fd, mode);
}

// Takes the lock through the lock file in the directory open at `dir_fd`, for a file system whose
// `flock` needs a descriptor open for writing (NFS emulates it by a byte-range lock). The file is
// made once and left there; only the file itself is opened (never through a link at its name, never
// anything but a regular file).
std::expected<void, IoError> lock_through_file(int dir_fd, const std::filesystem::path& dir,
                                               LockKind kind, DirectoryLock& lock) {
  const std::string name(kDirectoryLockFile);
  const std::filesystem::path shown = dir / name;
  auto named = [&](const IoError& err) {
    return std::unexpected(
        IoError::custom(err.code(), fmt::format("{}: {}", shown.string(), err.message())));
  };
  struct stat dir_st {};
  if (::fstat(dir_fd, &dir_st) != 0) return named(IoError::last());
  constexpr int kFlags = O_RDWR | O_NOFOLLOW;
  bool created = false;
  auto opened = open_checked(name.c_str(), kFlags, 0, dir_fd);
  if (!opened && opened.error().code() == ENOENT) {
    // Made readable and writable by this user alone until it follows the directory.
    opened = open_checked(name.c_str(), kFlags | O_CREAT | O_EXCL, 0600, dir_fd);
    if (opened) {
      created = true;
    } else if (opened.error().code() == EEXIST) {
      // Made by another command meanwhile: that one is the lock file.
      opened = open_checked(name.c_str(), kFlags, 0, dir_fd);
    }
  }
  if (!opened) {
    const int code = opened.error().code();
    // A read-only mount: nothing another command could change either, and nothing to lock with.
    if (code == EROFS) {
      lock.unsupported = opened.error();
      return {};
    }
    if (code != EACCES && code != EPERM) return named(opened.error());
    // This user may not write the lock file (or make it): the caller decides whether the command
    // may run. A shared lock through a descriptor open for reading still keeps out every
    // command that holds the directory exclusively.
    LockFileDenied denied{
        .path = shown, .exists = false, .owner = dir_st.st_uid, .error = opened.error()};
    auto reading = open_checked(name.c_str(), O_RDONLY | O_NOFOLLOW, 0, dir_fd);
    struct stat st {};
    if (reading) {
      UniqueFd file(*reading);
      if (::fstat(file.get(), &st) == 0) {
        denied.exists = true;
        denied.owner = st.st_uid;
      }
      if (take_flock(file.get(), false, true) == 0) {
        lock.fd = std::move(file);
        lock.held = true;
      } else if (errno == EWOULDBLOCK) {
        return std::unexpected(IoError::last());
      }
      // Any other failure leaves the directory unlocked, which `denied` already says.
    } else if (const int why = reading.error().code(); why != EACCES && why != ENOENT) {
      // Not a lock file at all (a FIFO, say): refused as where it could be opened for writing.
      return named(reading.error());
    } else if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      denied.exists = true;
      denied.owner = st.st_uid;
    }
    lock.denied = std::move(denied);
    return {};
  }
  UniqueFd file(*opened);
  if (created) follow_directory(file.get(), dir_st);
  if (take_flock(file.get(), false, kind == LockKind::kShared) != 0) {
    if (!locks_nothing(errno)) return std::unexpected(IoError::last());
    lock.unsupported = IoError::last();
    return {};
  }
  lock.fd = std::move(file);
  lock.held = true;
  return {};
}

}  // namespace

std::expected<DirectoryLock, IoError> lock_directory(const std::filesystem::path& dir,
                                                     LockKind kind) {
  DirectoryLock lock;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) return lock;
    return std::unexpected(IoError::last());
  }
  lock.fd = UniqueFd(fd);
  if (take_flock(fd, true, kind == LockKind::kShared) == 0) {
    lock.held = true;
    return lock;
  }
  if (locks_nothing(errno)) {
    lock.unsupported = IoError::last();
    return lock;
  }
  if (errno != EBADF) return std::unexpected(IoError::last());
  // NFS emulates `flock` by a byte-range lock, which needs a descriptor open for writing: the
  // directory's read-only one gets EBADF, so the same lock is taken through the lock file.
  if (auto through = lock_through_file(fd, dir, kind, lock); !through) {
    return std::unexpected(through.error());
  }
  return lock;
}

}  // namespace quorvex::platform::fs
