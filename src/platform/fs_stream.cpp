#include "platform/fs_stream.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs.hpp"
#include "platform/startup.hpp"

namespace quorvex::platform::fs {
namespace {

mode_t current_umask() {
  // The mask can only be read by setting it; the program is single-threaded while it does so.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Why a descriptor named as a destination is not taken, if it is not.
std::optional<IoError> descriptor_refused(int fd) {
  static constexpr const char* kNames[] = {"standard input", "standard output", "standard error"};
  if (standard_descriptor_was_closed(fd)) {
    return IoError::custom(EBADF, fmt::format("{} is closed", kNames[fd]));
  }
  // A number the program opened itself (libcurl's socket, a file of its own) is no destination.
  if (!descriptor_open_at_start(fd)) {
    return IoError::custom(EBADF, fmt::format("descriptor {} is not open", fd));
  }
  // One open for reading only (`--out /dev/stdin < f`, `3< f`) would take no byte of the answer.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY)) {
    return IoError::custom(
        EBADF, fmt::format("{} is not open for writing",
                           fd <= 2 ? std::string(kNames[fd]) : fmt::format("descriptor {}", fd)));
  }
  return std::nullopt;
}

int close_checked(int fd) {
  int rc = ::close(fd);
  return rc == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

namespace detail {

// Where the bytes for a destination path go, as the gate found them. Every rule below is checked
// on what the gate opened (the folder's descriptor, the entry's), never on a name looked at
// earlier.
struct Destination {
  // One of this process's open descriptors: written through it as it stands (appending when it
  // was opened to append, at its offset otherwise), as if the bytes had been printed there.
  std::optional<int> descriptor;
  // Otherwise the entry itself, symbolic links at the last name followed as asked.
  std::filesystem::path path;
  // The folder that holds `path`, opened without reading it (O_PATH), and what it is. Not opened
  // for a path that names a folder by "." or "..".
  UniqueFd dir;
  struct stat dir_st {};
  // The entry at `path`, opened without following it (O_PATH | O_NOFOLLOW), when there is one.
  UniqueFd entry;
  bool exists = false;
  struct stat st {};
};

}  // namespace detail

namespace {

using detail::Destination;

// The descriptor `path` names when it is an entry of this process's descriptor directory, the
// place /dev/stdout, /dev/stderr, /dev/fd/N and /proc/thread-self/fd/N lead to.
std::optional<int> descriptor_named(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::filesystem::path parent = path.parent_path();
  char* real = ::realpath(parent.empty() ? "." : parent.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  const std::string_view at = real;
  bool ours = at == fmt::format("/proc/{}/fd", ::getpid()) ||
              at == fmt::format("/proc/{}/task/{}/fd", ::getpid(), ::gettid());
  std::free(real);
  if (!ours) return std::nullopt;
  return std::stoi(name);
}

bool is_sticky(const struct stat& dir_st) { return (dir_st.st_mode & S_ISVTX) != 0; }

// The kernel's rules for sticky, world-writable folders (/tmp) at their strictest, whatever the
// system's settings say: an entry there that belongs neither to this user nor to the folder's
// owner is not followed when it is a link (protected_symlinks), and not written through, written
// into or replaced when it is anything else (protected_regular, protected_fifos), so that another
// user can neither lead a write to this user's files nor receive it. One rule for the destination
// and for every folder on the way to it.
std::optional<IoError> foreign_entry_refused(const std::filesystem::path& path,
                                             const struct stat& st,
                                             const std::filesystem::path& dir,
                                             const struct stat& dir_st) {
  const bool shared = is_sticky(dir_st) && (dir_st.st_mode & S_IWOTH) != 0;
  if (!shared || st.st_uid == ::geteuid() || st.st_uid == dir_st.st_uid) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    return IoError::custom(
        EACCES, fmt::format("{} is a symbolic link of another user (uid {}) in the shared "
                            "directory {}; not followed",
                            path.string(), st.st_uid, dir.string()));
  }
  return IoError::custom(EACCES, fmt::format("{} belongs to another user (uid {}) in the shared "
                                             "directory {}; it is neither written through nor "
                                             "replaced",
                                             path.string(), st.st_uid, dir.string()));
}

bool is_standard_output(const struct stat& st) {
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// The name under which this process reaches the file open at `fd` itself, whatever its path has
// become since.
std::string descriptor_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

// File systems of the kernel's own (process and device views) where no user makes a folder or a
// file, whatever the permission bits say to root: EPERM, as the kernel refuses a folder it has no
// way to make.
int pseudo_file_system(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return 0;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
      return EPERM;
    default:
      return 0;
  }
}

// Whether this user may open the file or folder open at `fd` for `how` (W_OK, X_OK) as the
// kernel would judge it now (root keeps root's rights); 0 or the errno.
int access_of(int fd, const struct stat& st, int how) {
  if (::faccessat(AT_FDCWD, descriptor_path(fd).c_str(), how, AT_EACCESS) == 0) return 0;
  if (errno != ENOENT) return errno;
  // No /proc: the permission bits, as the kernel reads them without access lists.
  if ((how & W_OK) != 0) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) return EROFS;
  }
  if (::geteuid() == 0) return 0;
  mode_t bits = st.st_uid == ::geteuid() ? (st.st_mode >> 6) : (st.st_mode & 07);
  if (st.st_uid != ::geteuid()) {
    bool member = st.st_gid == ::getegid();
    gid_t groups[256];
    int n = ::getgroups(256, groups);
    for (int i = 0; i < n && !member; ++i) member = groups[i] == st.st_gid;
    if (member) bits = (st.st_mode >> 3);
  }
  const mode_t want = ((how & W_OK) != 0 ? 2 : 0) | ((how & X_OK) != 0 ? 1 : 0);
  return (bits & want) == want ? 0 : EACCES;
}

// Why nothing can be made in the folder that holds `dest` (a temporary, a folder), named in the
// words of the system: "{folder}: Permission denied", a read-only file system, a file system that
// holds no user's entries. None when the kernel would let this user make entries there now.
std::optional<IoError> folder_refuses_new_entries(int dir, const struct stat& dir_st,
                                                  const std::filesystem::path& path) {
  int err = access_of(dir, dir_st, W_OK | X_OK);
  if (err == 0) err = pseudo_file_system(dir);
  if (err == 0) return std::nullopt;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  return IoError::custom(
      err, fmt::format("{}: {}", folder.string(), IoError::from_errno(err).message()));
}

// `path` without separators at its end ("out/" is the folder "out"), the root left as it is.
std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  while (path.has_filename() == false && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::expected<Destination, IoError> walk(const std::filesystem::path& target, bool follow_links,
                                         bool descriptors, bool refuse_foreign = false,
                                         const HeldFolder* start = nullptr);

// The folder at `path`, opened without reading it, reached under the shared-folder rule at its
// own name and at every folder on the way. Anything but a folder there is ENOTDIR.
std::expected<UniqueFd, IoError> open_folder(const std::filesystem::path& path) {
  auto found = walk(path, true, false);
  if (!found) return std::unexpected(found.error());
  if (!found->exists) return std::unexpected(IoError::from_errno(ENOENT));
  if (!S_ISDIR(found->st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  return std::move(found->entry);
}

// A folder named through itself ("out/", "out/.", ".", "/", "out/.."): its own descriptor, the
// folder above it opened first under the rule; no name of it to check in that folder.
std::expected<UniqueFd, IoError> folder_named_through_itself(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::filesystem::path above = path.parent_path();
  if (name == ".." || above.empty() || above == path) {
    if (name == "..") {
      UniqueFd base;
      if (above.empty()) {
        int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(IoError::last());
        base = UniqueFd(fd);
      } else {
        auto held = open_folder(above);
        if (!held) return std::unexpected(held.error());
        base = std::move(*held);
      }
      int fd = ::openat(base.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(IoError::last());
      return UniqueFd(fd);
    }
    // The working folder or the root: where every walk starts.
    int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last());
    return UniqueFd(fd);
  }
  return open_folder(above);
}

// Finds the entry at `target` as opening it would: its folder opened first (`open_folder`, so that
// another user's entry at the name of any folder on the way leads nowhere either; or `start`, a
// folder the gate holds, for a name in it), then the entry in it without following it, checked
// under the same rule. A symbolic link there is followed, when `follow_links`, one step at a time,
// each step under that rule, so that a link whose target does not exist yet leads to the path to
// create. With `descriptors`, this process's descriptors are found as such.
std::expected<Destination, IoError> walk(const std::filesystem::path& target, bool follow_links,
                                         bool descriptors, bool refuse_foreign,
                                         const HeldFolder* start) {
  constexpr int kMaxLinks = 40;
  Destination dest;
  dest.path = target;
  for (int links = 0;; ++links) {
    if (descriptors) {
      if (auto fd = descriptor_named(dest.path)) {
        dest.descriptor = fd;
        return dest;
      }
    }
    dest.dir = UniqueFd();
    dest.entry = UniqueFd();
    dest.exists = false;
    const std::string name = dest.path.filename().string();
    if (name.empty() || name == "." || name == "..") {
      // A folder named through itself: nothing to replace, and no name of it to check.
      auto held = folder_named_through_itself(dest.path);
      if (!held) return std::unexpected(held.error());
      dest.entry = std::move(*held);
      if (::fstat(dest.entry.get(), &dest.st) != 0) return std::unexpected(IoError::last());
      dest.exists = true;
      return dest;
    }
    std::filesystem::path folder = dest.path.parent_path();
    if (folder.empty()) folder = ".";
    if (links == 0 && start != nullptr) {
      int fd = ::fcntl(start->fd.get(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return std::unexpected(IoError::last());
      dest.dir = UniqueFd(fd);
    } else {
      auto dir = open_folder(folder);
      if (!dir) return std::unexpected(dir.error());
      dest.dir = std::move(*dir);
    }
    if (::fstat(dest.dir.get(), &dest.dir_st) != 0) return std::unexpected(IoError::last());
    int fd = ::openat(dest.dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return dest;
      return std::unexpected(IoError::last());
    }
    dest.entry = UniqueFd(fd);
    if (::fstat(fd, &dest.st) != 0) return std::unexpected(IoError::last());
    dest.exists = true;
    if (refuse_foreign && dest.st.st_uid != ::geteuid()) {
      return std::unexpected(IoError::custom(
          EACCES, fmt::format("{} belongs to another user (uid {}); it is neither written through "
                              "nor replaced",
                              dest.path.string(), dest.st.st_uid)));
    }
    if (auto refused = foreign_entry_refused(dest.path, dest.st, folder, dest.dir_st)) {
      return std::unexpected(*refused);
    }
    if (!S_ISLNK(dest.st.st_mode) || !follow_links) return dest;
    if (links == kMaxLinks) return std::unexpected(IoError::from_errno(ELOOP));
    std::string next(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(fd, "", next.data(), next.size());
    if (n < 0) return std::unexpected(IoError::last());
    next.resize(static_cast<std::size_t>(n));
    std::filesystem::path to(next);
    dest.path = to.is_absolute() ? to : dest.path.parent_path() / to;
  }
}

// A name for a hidden temporary beside `target` in the folder open at `dir`: ".{name}.XXXXXX"
// with six random characters, the name cut short (at a character boundary) when the whole would
// not fit the folder's name limit.
std::string temporary_name(int dir, const std::filesystem::path& target) {
  long name_max = ::fpathconf(dir, _PC_NAME_MAX);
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
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // No entropy to be had: the clock and the process make the name; the create is exclusive.
    uint64_t seed = static_cast<uint64_t>(::time(nullptr)) ^
                    (static_cast<uint64_t>(::getpid()) << 20) ^ reinterpret_cast<uintptr_t>(&name);
    for (unsigned char& c : random) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      c = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string suffix;
  for (unsigned char c : random) suffix += kLetters[c % kLetters.size()];
  return "." + name + "." + suffix;
}

// The path a name in the folder of `target` is shown by.
std::filesystem::path beside(const std::filesystem::path& target, const std::string& name) {
  std::filesystem::path dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(name) : dir / name;
}

// Makes a new, empty hidden temporary beside `target` in the folder open at `dir` (O_EXCL,
// O_NOFOLLOW, mode 0600): its descriptor and name.
std::expected<std::pair<UniqueFd, std::string>, IoError> make_temporary(
    int dir, const std::filesystem::path& target) {
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name(dir, target);
    int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{UniqueFd(fd), std::move(name)};
    if (errno != EEXIST || attempt == 100) return std::unexpected(IoError::last());
  }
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

namespace {

std::unexpected<ReplaceError> refuse(const std::filesystem::path& path, IoError error) {
  return std::unexpected(ReplaceError{ReplaceError::Step::kRename, path, std::move(error)});
}

// Whether `dest` is written in place (a descriptor, a FIFO, a device, the file that is standard
// output) rather than replaced.
bool in_place(const Destination& dest, const ReplaceOptions& options) {
  return dest.descriptor.has_value() || (options.in_place_forms && dest.exists &&
                                         !S_ISREG(dest.st.st_mode) && !S_ISLNK(dest.st.st_mode));
}

// The gate every destination passes, for `check_destination` and `StreamedFile::open` alike:
// where the bytes for `target` go, once every refusal that needs no file made has been made.
// `start`: the folder `target`'s name is in, held by the gate already.
std::expected<Destination, ReplaceError> plan(const std::filesystem::path& target,
                                              const ReplaceOptions& options,
                                              const HeldFolder* start = nullptr) {
  auto found =
      walk(target, options.through_link, options.in_place_forms, options.refuse_foreign, start);
  if (!found) return refuse(target, found.error());
  Destination& dest = *found;
  if (dest.descriptor) {
    if (auto refused = descriptor_refused(*dest.descriptor)) return refuse(target, *refused);
    return std::move(dest);
  }
  const struct stat& st = dest.st;
  const uid_t me = ::geteuid();
  if (dest.exists) {
    if (S_ISDIR(st.st_mode)) return refuse(dest.path, IoError::from_errno(EISDIR));
    // Our own standard output redirected to a file (`--out /dev/stdout >> log`, or the file named
    // twice): replacing it would wipe what the shell meant to append to.
    if (options.in_place_forms && S_ISREG(st.st_mode) && is_standard_output(st)) {
      if (auto refused = descriptor_refused(STDOUT_FILENO)) return refuse(target, *refused);
      dest.descriptor = STDOUT_FILENO;
      return std::move(dest);
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      if (options.regular_only) {
        return refuse(dest.path, IoError::custom(EINVAL, fmt::format("{} is not a regular file",
                                                                     dest.path.string())));
      }
      // No socket opens as a file, whoever's it is: the open would fail after the answer.
      if (S_ISSOCK(st.st_mode)) return refuse(dest.path, IoError::from_errno(ENXIO));
      if (options.in_place_forms) return std::move(dest);
    }
    if (S_ISREG(st.st_mode)) {
      // As a shell redirect would: a file this user may not write is not replaced either, although
      // the folder would let a rename do it.
      const bool own = st.st_uid == me;
      if (int err = access_of(dest.entry.get(), st, W_OK);
          err == EACCES && !(options.replace_protected && own)) {
        return refuse(dest.path, IoError::custom(EACCES, fmt::format("{} is write-protected",
                                                                     dest.path.string())));
      }
      if (options.single_link) {
        if (auto single = refuse_shared_file(dest.entry.get(), dest.path); !single) {
          return refuse(dest.path, single.error());
        }
      }
    }
  }
  // Replaced by a rename in its folder, which the folder must allow: writable on a writable file
  // system, and, when sticky, an existing entry this user's or the folder's (root may replace
  // any).
  if (auto refused = folder_refuses_new_entries(dest.dir.get(), dest.dir_st, dest.path)) {
    return refuse(dest.path, *refused);
  }
  if (dest.exists && is_sticky(dest.dir_st) && me != 0 && st.st_uid != me &&
      dest.dir_st.st_uid != me) {
    std::filesystem::path folder = dest.path.parent_path();
    if (folder.empty()) folder = ".";
    return refuse(
        dest.path,
        IoError::custom(EPERM, fmt::format("{} belongs to another user (uid {}), and the "
                                           "sticky directory {} lets only its owner or "
                                           "the directory's replace it",
                                           dest.path.string(), st.st_uid, folder.string())));
  }
  return std::move(dest);
}

// The entry the gate checked and found to be written in place (a FIFO, a device), opened for
// writing through its own descriptor so that nothing put at its name since is reached. A FIFO
// waits for its reader here, as a shell redirect would.
std::expected<UniqueFd, ReplaceError> open_in_place(const Destination& dest) {
  int fd = ::open(descriptor_path(dest.entry.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::openat(dest.dir.get(), dest.path.filename().c_str(),
                  O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) return refuse(dest.path, IoError::last());
  UniqueFd opened(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(dest.path, IoError::last());
  if (st.st_dev != dest.st.st_dev || st.st_ino != dest.st.st_ino) {
    return refuse(dest.path, IoError::custom(EAGAIN, fmt::format("{} changed while it was opened",
                                                                 dest.path.string())));
  }
  return opened;
}

// Whether `err` says that the file system locks nothing: the fixed temporary then goes on
// unlocked, its name still checked before the rename.
bool locks_nothing(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

// An exclusive, non-blocking `flock` on `fd`; 0 or the errno.
int lock_exclusively(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// True while the name `name` in the folder open at `dir` holds the file open at `fd`.
bool name_holds(int dir, const std::string& name, int fd) {
  struct stat at {};
  struct stat held {};
  return ::fstatat(dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         at.st_dev == held.st_dev && at.st_ino == held.st_ino;
}

// A fixed temporary `name` in the folder open at `dir` (shown as `temp`), made anew and locked:
// the written descriptor and the one carrying the lock (empty where the file system locks
// nothing). What stands at the name is taken over as `ReplaceOptions::temp_name` says.
std::expected<std::pair<UniqueFd, UniqueFd>, ReplaceError> take_fixed_temporary(
    int dir, const struct stat& dir_st, const std::filesystem::path& temp,
    const std::string& name) {
  using Step = ReplaceError::Step;
  auto at_temp = [&](IoError error) {
    return std::unexpected(ReplaceError{Step::kTemporary, temp, std::move(error)});
  };
  auto held_elsewhere = [&] {
    return std::unexpected(ReplaceError{
        Step::kTemporaryHeld, temp,
        IoError::custom(EWOULDBLOCK,
                        fmt::format("{} is held by another process writing it", temp.string()))});
  };
  const uid_t me = ::geteuid();
  // Whose the entry at the name is, for a refusal that names it.
  auto owned_by = [&](const struct stat& st, std::string_view what) {
    return st.st_uid == me ? fmt::format("{} {}", temp.string(), what)
                           : fmt::format("{} belongs to another user (uid {}) and {}",
                                         temp.string(), st.st_uid, what);
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      UniqueFd made(fd);
      UniqueFd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
      if (lock.get() < 0) return at_temp(IoError::last());
      if (int err = lock_exclusively(lock.get()); err != 0) {
        // Another run found it before this one could lock it, took it for a leftover, and now
        // holds it: that run replaces it.
        if (err == EWOULDBLOCK) return held_elsewhere();
        if (!locks_nothing(err)) return at_temp(IoError::from_errno(err));
        lock = UniqueFd();
      }
      if (name_holds(dir, name, made.get())) return std::pair{std::move(made), std::move(lock)};
      // Taken over meanwhile by another run, which holds the name now: judged again.
      continue;
    }
    if (errno != EEXIST) return at_temp(IoError::last());
    // Something stands at the name: a leftover of an interrupted run, or another run's temporary.
    int pfd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pfd < 0) {
      if (errno == ENOENT) continue;
      return at_temp(IoError::last());
    }
    UniqueFd entry(pfd);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) return at_temp(IoError::last());
    // The sticky shared folder's rule: another user's entry there is not this process's to take.
    if (is_sticky(dir_st) && (dir_st.st_mode & S_IWOTH) != 0 && st.st_uid != me &&
        st.st_uid != dir_st.st_uid) {
      std::filesystem::path folder = temp.parent_path();
      return at_temp(IoError::custom(
          EEXIST, fmt::format("{} belongs to another user (uid {}) in the shared directory {}; it "
                              "is left as it is",
                              temp.string(), st.st_uid, folder.string())));
    }
    if (S_ISDIR(st.st_mode)) {
      return at_temp(IoError::custom(
          EEXIST, owned_by(st, "is a directory, which is no temporary; it is left as it is")));
    }
    if (S_ISREG(st.st_mode)) {
      // A regular file may be another run's temporary: removed only under its lock, and only
      // while the name still holds the locked file.
      int rfd = ::open(descriptor_path(entry.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (rfd < 0)
        rfd = ::open(descriptor_path(entry.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (rfd < 0) {
        if (errno == ENOENT) continue;
        return at_temp(IoError::custom(
            EEXIST, owned_by(st, fmt::format("cannot be opened to take it over ({}); it is left "
                                             "as it is",
                                             IoError::last().message()))));
      }
      UniqueFd leftover(rfd);
      if (int err = lock_exclusively(leftover.get()); err != 0) {
        if (err == EWOULDBLOCK) return held_elsewhere();
        if (!locks_nothing(err)) return at_temp(IoError::from_errno(err));
      }
      if (!name_holds(dir, name, leftover.get())) continue;
      if (::unlinkat(dir, name.c_str(), 0) != 0) {
        return at_temp(IoError::custom(
            EEXIST, owned_by(st, fmt::format("cannot be removed ({}); it is left as it is",
                                             IoError::last().message()))));
      }
      continue;
    }
    // A link, a FIFO or a device: never a temporary of this program, removed by its name (a link
    // is removed, never followed).
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return at_temp(IoError::custom(
          EEXIST, owned_by(st, fmt::format("cannot be removed ({}); it is left as it is",
                                           IoError::last().message()))));
    }
  }
  return held_elsewhere();
}

}  // namespace

std::expected<CheckedDestination, ReplaceError> check_destination(
    const std::filesystem::path& target, const ReplaceOptions& options) {
  auto dest = plan(target, options);
  if (!dest) return std::unexpected(dest.error());
  CheckedDestination checked;
  // The user's FIFO is opened now, waiting for its reader: no request goes out while nobody reads.
  if (!dest->descriptor && in_place(*dest, options) && S_ISFIFO(dest->st.st_mode)) {
    auto opened = open_in_place(*dest);
    if (!opened) return std::unexpected(opened.error());
    checked.opened = std::move(*opened);
  }
  return checked;
}

namespace {

// `check_folder` for `folder`, `depth` folders below the one first asked about.
std::expected<bool, IoError> judge_folder(const std::filesystem::path& given, int depth) {
  const std::filesystem::path folder = without_trailing_separator(given);
  auto found = walk(folder, true, false);
  if (found) {
    if (found->exists) {
      if (!S_ISDIR(found->st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
      return true;
    }
    if (auto refused = folder_refuses_new_entries(found->dir.get(), found->dir_st, found->path)) {
      return std::unexpected(*refused);
    }
    return false;
  }
  // A folder on the way is missing too: the one above must be there or be made.
  const std::filesystem::path above = folder.parent_path();
  if (found.error().code() != ENOENT || above.empty() || above == folder || depth > 256) {
    return std::unexpected(found.error());
  }
  auto judged = judge_folder(above, depth + 1);
  if (!judged) return std::unexpected(judged.error());
  // There, yet the walk found nothing: a dangling link on the way, which no folder is made for.
  if (*judged) return std::unexpected(found.error());
  return false;
}

// `make_folder` for `folder`, `depth` folders below the one first asked about; the folders made
// whose parents could not be synced go to `made`.
// With `start`, `given` is one name in that held folder: a link there is not followed (ELOOP),
// and nothing above is made.
std::expected<UniqueFd, IoError> make_folder_at(const std::filesystem::path& given, Committed& made,
                                                const FolderOptions& options, int depth,
                                                const HeldFolder* start = nullptr) {
  const std::filesystem::path folder = without_trailing_separator(given);
  // Whether the folder at `path` (where the walk led) may be made: when `made_only_below` is set,
  // only the folder named, not one a dangling link leads to, and only below that floor.
  auto may_make = [&](const std::filesystem::path& path) {
    if (options.made_only_below.empty()) return true;
    if (path.lexically_normal() != folder.lexically_normal()) return false;
    const std::filesystem::path rel = path.lexically_normal().lexically_relative(
        without_trailing_separator(options.made_only_below).lexically_normal());
    return !rel.empty() && rel != "." && *rel.begin() != "..";
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto found =
        start != nullptr ? walk(folder, false, false, false, start) : walk(folder, true, false);
    if (!found) {
      const std::filesystem::path above = folder.parent_path();
      if (found.error().code() != ENOENT || attempt > 0 || above.empty() || above == folder ||
          depth > 256 || start != nullptr) {
        return std::unexpected(found.error());
      }
      auto parent = make_folder_at(above, made, options, depth + 1);
      if (!parent) return std::unexpected(parent.error());
      continue;
    }
    if (found->exists) {
      if (S_ISLNK(found->st.st_mode)) return std::unexpected(IoError::from_errno(ELOOP));
      if (!S_ISDIR(found->st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
      return std::move(found->entry);
    }
    if (!options.make_missing || !may_make(found->path)) {
      return std::unexpected(IoError::from_errno(ENOENT));
    }
    const std::string name = found->path.filename().string();
    const int parent = found->dir.get();
    if (::mkdirat(parent, name.c_str(), options.mode) != 0) {
      // Made by another process meanwhile: judged as any folder that was there.
      if (errno == EEXIST && attempt == 0) continue;
      return std::unexpected(IoError::last());
    }
    int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last());
    UniqueFd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
    // What stands at the name must be the folder made here, before anything is made in it.
    if (st.st_uid != ::geteuid()) {
      return std::unexpected(IoError::custom(
          EACCES, fmt::format("{} was replaced by a folder of another user (uid {}) as it was "
                              "made; nothing is written into it",
                              found->path.string(), st.st_uid)));
    }
    std::filesystem::path shown_parent = found->path.parent_path();
    if (shown_parent.empty()) shown_parent = ".";
    sync_parent_of_made_folder(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                               shown_parent, found->path, made);
    return held;
  }
  return std::unexpected(IoError::from_errno(EAGAIN));
}

}  // namespace

std::expected<bool, ReplaceError> check_folder(const std::filesystem::path& folder) {
  auto judged = judge_folder(folder, 0);
  if (!judged) return refuse(folder, judged.error());
  return *judged;
}

std::expected<HeldFolder, ReplaceError> make_folder(const std::filesystem::path& path,
                                                    const FolderOptions& options) {
  HeldFolder folder;
  folder.path = path;
  auto held = make_folder_at(path, folder.made, options, 0);
  if (!held) return refuse(path, held.error());
  folder.fd = std::move(*held);
  return folder;
}

std::expected<HeldFolder, ReplaceError> make_folder_in(const HeldFolder& parent,
                                                       std::string_view name,
                                                       const FolderOptions& options) {
  HeldFolder folder;
  folder.path = parent.path / std::filesystem::path(name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return refuse(folder.path, IoError::from_errno(EINVAL));
  }
  auto held = make_folder_at(folder.path, folder.made, options, 0, &parent);
  if (!held) return refuse(folder.path, held.error());
  folder.fd = std::move(*held);
  return folder;
}

std::expected<StreamedFile, ReplaceError> StreamedFile::open(const std::filesystem::path& target,
                                                             const ReplaceOptions& options,
                                                             CheckedDestination checked) {
  if (checked.opened.get() >= 0) {
    // The FIFO opened before the request, its reader waiting: written through that descriptor.
    StreamedFile f;
    f.in_place_ = true;
    f.target_ = target;
    f.fd_ = checked.opened.release();
    return f;
  }
  auto dest = plan(target, options);
  if (!dest) return std::unexpected(dest.error());
  return open_planned(std::move(*dest), target, options);
}

std::expected<StreamedFile, ReplaceError> StreamedFile::open_in(const HeldFolder& folder,
                                                                std::string_view name,
                                                                const ReplaceOptions& options) {
  const std::filesystem::path target = folder.path / std::filesystem::path(name);
  auto dest = plan(target, options, &folder);
  if (!dest) return std::unexpected(dest.error());
  return open_planned(std::move(*dest), target, options);
}

std::expected<StreamedFile, ReplaceError> StreamedFile::open_planned(
    Destination dest, const std::filesystem::path& target, const ReplaceOptions& options) {
  using Step = ReplaceError::Step;
  StreamedFile f;
  if (dest.descriptor) {
    const int fd = *dest.descriptor;
    // Earlier output through stdio must come first.
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    f.in_place_ = true;
    f.target_ = target;
    f.fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (f.fd_ < 0) return refuse(target, IoError::last());
    return f;
  }
  const struct stat& st = dest.st;
  if (in_place(dest, options)) {
    auto opened = open_in_place(dest);
    if (!opened) return std::unexpected(opened.error());
    f.in_place_ = true;
    f.target_ = dest.path;
    f.fd_ = opened->release();
    return f;
  }
  const bool regular = dest.exists && S_ISREG(st.st_mode);
  f.target_ = dest.path;
  f.dir_ = std::move(dest.dir);
  // Created and registered as one step as far as the terminating signals go.
  TerminationSignalsHeld held;
  if (options.temp_name.empty()) {
    auto made = make_temporary(f.dir_.get(), f.target_);
    if (!made) {
      return std::unexpected(
          ReplaceError{Step::kTemporary, beside(f.target_, temporary_name(f.dir_.get(), f.target_)),
                       made.error()});
    }
    f.fd_ = made->first.release();
    f.temp_ = beside(f.target_, made->second);
  } else {
    const std::filesystem::path temp =
        (f.target_.parent_path().empty() ? std::filesystem::path(".") : f.target_.parent_path()) /
        options.temp_name;
    auto taken = take_fixed_temporary(f.dir_.get(), dest.dir_st, temp, options.temp_name);
    // Only a file this call made is ever removed again: what was refused stays.
    if (!taken) return std::unexpected(taken.error());
    f.fd_ = taken->first.release();
    f.lock_ = std::move(taken->second);
    f.temp_ = temp;
  }
  struct stat made {};
  if (::fstat(f.fd_, &made) == 0) {
    f.temp_dev_ = made.st_dev;
    f.temp_ino_ = made.st_ino;
  }
  // Removed on a signal by its name in the folder it was made in, wherever that folder is by then.
  f.on_interrupt_ = RemoveOnTermination(f.dir_.get(), f.temp_.filename().string());
  // The replaced file's bits, but set-user-ID only while the owner stays the same and
  // set-group-ID only while the group does, as chown(2) treats them: the new file is this user's,
  // of the group the folder gives it.
  mode_t mode = 0666 & ~current_umask();
  if (options.mode) {
    mode = *options.mode;
  } else if (regular) {
    mode = st.st_mode & 07777;
    if (st.st_uid != made.st_uid) mode &= ~mode_t{S_ISUID};
    if (st.st_gid != made.st_gid) mode &= ~mode_t{S_ISGID};
  }
  if (::fchmod(f.fd_, mode) != 0) {
    return std::unexpected(ReplaceError{Step::kTemporary, f.temp_, IoError::last()});
  }
  return f;
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      in_place_(other.in_place_),
      dir_(std::move(other.dir_)),
      lock_(std::move(other.lock_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      temp_dev_(other.temp_dev_),
      temp_ino_(other.temp_ino_),
      on_interrupt_(std::move(other.on_interrupt_)) {
  other.temp_.clear();
}

StreamedFile::~StreamedFile() {
  discard();
  on_interrupt_.release();
}

bool StreamedFile::temporary_is_ours() const {
  struct stat st {};
  return dir_.get() >= 0 && !temp_.empty() &&
         ::fstatat(dir_.get(), temp_.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == temp_dev_ && st.st_ino == temp_ino_;
}

void StreamedFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Never another process's file that took the name meanwhile.
  if (!temp_.empty() && temporary_is_ours()) ::unlinkat(dir_.get(), temp_.filename().c_str(), 0);
  temp_.clear();
  // The name is given up only once nothing of this process's stands there.
  lock_ = UniqueFd();
}

std::expected<void, IoError> StreamedFile::write(std::string_view bytes) {
  return write_all(fd_, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::expected<void, ReplaceError> StreamedFile::finish_writing() {
  if (in_place_) {
    if (int err = close_checked(std::exchange(fd_, -1)); err != 0) {
      return std::unexpected(
          ReplaceError{ReplaceError::Step::kRename, target_, IoError::from_errno(err)});
    }
    return {};
  }
  std::optional<IoError> failed;
  if (auto synced = full_sync(fd_); !synced) failed = synced.error();
  if (int err = close_checked(std::exchange(fd_, -1)); err != 0 && !failed) {
    failed = IoError::from_errno(err);
  }
  if (failed) return std::unexpected(ReplaceError{ReplaceError::Step::kTemporary, temp_, *failed});
  return {};
}

std::expected<Committed, ReplaceError> StreamedFile::commit() {
  StreamedFile* self = this;
  return commit_together({&self, 1});
}

namespace {

int forward_fault([[maybe_unused]] const std::filesystem::path& target) {
#ifdef QX_TEST_HOOKS
  if (rename_fault_for_test) return rename_fault_for_test(target);
#endif
  return 0;
}

bool swap_taken_away_for_test() {
#ifdef QX_TEST_HOOKS
  return exchange_unsupported_for_test;
#else
  return false;
#endif
}

int put_back_fault([[maybe_unused]] const std::filesystem::path& target) {
#ifdef QX_TEST_HOOKS
  if (put_back_fault_for_test) return put_back_fault_for_test(target);
#endif
  return 0;
}

void pause_before_rename() {
#ifdef QX_TEST_HOOKS
  if (before_rename_for_test) before_rename_for_test();
#endif
}

// `renameat` of the name of `from` to the name of `to` in the folder open at `dir`, or with
// `flags` `renameat2`; 0 or the errno.
int rename_entry(int dir, const std::filesystem::path& from, const std::filesystem::path& to,
                 unsigned flags = 0) {
#ifdef QX_TEST_HOOKS
  if ((flags & RENAME_EXCHANGE) != 0 && exchange_unsupported_for_test) return EINVAL;
#endif
  int rc = flags == 0
               ? ::renameat(dir, from.filename().c_str(), dir, to.filename().c_str())
               : ::renameat2(dir, from.filename().c_str(), dir, to.filename().c_str(), flags);
  return rc == 0 ? 0 : errno;
}

// A rename that puts a file back where it was (`target`); 0 or the errno.
int put_back(int dir, const std::filesystem::path& from, const std::filesystem::path& target,
             unsigned flags = 0) {
  if (int err = put_back_fault(target); err != 0) return err;
  return rename_entry(dir, from, target, flags);
}

// Why `file`'s temporary may not be renamed: its name no longer holds the file written to it
// (another process removed it and made its own there, as a second run with the same fixed
// temporary name does).
std::optional<IoError> temporary_taken(const StreamedFile& file) {
  if (file.temporary_is_ours()) return std::nullopt;
  return IoError::custom(EBUSY, fmt::format("{} no longer holds the file written here: another "
                                            "process took that name meanwhile",
                                            file.temporary().string()));
}

// How a file of a group was put in place, and so how to put it back.
struct Placed {
  enum class How : uint8_t {
    kNew,        // nothing was there: the new file goes back under its temporary name
    kExchanged,  // swapped with the temporary, whose name now holds the old file
    kAside,      // the old file renamed to `aside` first
    kLast,       // the last of the group: nothing to put back
  };
  How how = How::kLast;
  std::filesystem::path aside;
};

// Renames the temporary of every file in `files` over its target. One file is one rename. For
// several, each target but the last is kept aside (swapped with its temporary, or renamed aside
// where the file system cannot swap) until the last rename is made; a failed rename puts the
// earlier ones back. An old file that cannot be put back is never removed: its temporary name is
// cleared from `temps` (so that neither the clean-up nor the signal handler removes it) and the
// error says where it is.
std::expected<void, ReplaceError> rename_group(std::span<StreamedFile* const> files,
                                               std::span<std::filesystem::path* const> temps,
                                               const RenameObserver& observe) {
  auto now_holds = [&](std::size_t index, TargetHolds holds) {
    if (observe) observe(index, holds);
  };
  if (files.size() == 1) {
    // One rename is atomic by itself: no signals to hold, so this may run on any thread.
    const std::filesystem::path& target = files.front()->target();
    if (auto taken = temporary_taken(*files.front())) {
      return std::unexpected(
          ReplaceError{ReplaceError::Step::kTemporaryTaken, *temps.front(), *taken});
    }
    pause_before_rename();
    int err = forward_fault(target);
    if (err == 0) err = rename_entry(files.front()->folder_fd(), *temps.front(), target);
    if (err != 0) {
      return std::unexpected(
          ReplaceError{ReplaceError::Step::kRename, target, IoError::from_errno(err)});
    }
    temps.front()->clear();
    now_holds(0, TargetHolds::kNew);
    return {};
  }
  // No terminating signal falls between two renames, nor between a rename and its undoing.
  TerminationSignalsHeld held;
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path& target = files[i]->target();
    const std::filesystem::path& temp = *temps[i];
    const int dir = files[i]->folder_fd();
    const bool last = i + 1 == files.size();
    Placed p;
    // The old file of this target, moved aside and not put back.
    std::optional<std::string> stranded;
    std::optional<IoError> cause;
    int err = 0;
    if (auto taken = temporary_taken(*files[i])) {
      cause = *taken;
      err = taken->code();
    }
    // The rename of the temporary over the target, or the failure a test asks for there.
    auto place = [&](unsigned flags) {
      int fault = forward_fault(target);
      return fault != 0 ? fault : rename_entry(dir, temp, target, flags);
    };
    if (err == 0 && last) {
      err = place(0);
    } else if (err == 0) {
      struct stat st {};
      if (::fstatat(dir, target.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        p.how = Placed::How::kNew;
        err = place(0);
      } else {
        // The old file stays under the temporary's name until every file is in place.
        p.how = Placed::How::kExchanged;
        // Where a test takes the swap away, the failure it asks for falls on the rename that
        // follows the setting aside.
        err = swap_taken_away_for_test() ? 0 : forward_fault(target);
        if (err == 0) err = rename_entry(dir, temp, target, RENAME_EXCHANGE);
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
          p.how = Placed::How::kAside;
          auto made = make_temporary(dir, target);
          if (!made) {
            err = made.error().code();
          } else {
            p.aside = beside(target, made->second);
            err = rename_entry(dir, target, p.aside);
            if (err != 0) {
              // Nothing was moved: what stands at the aside name is the empty file made for it.
              (void)::unlinkat(dir, p.aside.filename().c_str(), 0);
            } else {
              now_holds(i, TargetHolds::kNeither);
              err = place(0);
              if (err != 0) {
                // Once set aside, the old file is never removed: it may be the only copy.
                if (int back = put_back(dir, p.aside, target); back != 0) {
                  stranded =
                      fmt::format("{} is missing, its old file kept as {} ({})", target.string(),
                                  p.aside.string(), IoError::from_errno(back).message());
                } else {
                  now_holds(i, TargetHolds::kOld);
                }
              }
            }
          }
        }
      }
    }
    if (err != 0) {
      // Put back, newest first, what was already placed.
      std::vector<std::string> not_restored;
      for (std::size_t k = placed.size(); k-- > 0;) {
        const std::filesystem::path& earlier = files[k]->target();
        const int earlier_dir = files[k]->folder_fd();
        int undo = 0;
        switch (placed[k].how) {
          case Placed::How::kNew:
            undo = put_back(earlier_dir, earlier, *temps[k]);
            break;
          case Placed::How::kExchanged:
            undo = put_back(earlier_dir, *temps[k], earlier, RENAME_EXCHANGE);
            break;
          case Placed::How::kAside:
            undo = put_back(earlier_dir, placed[k].aside, earlier);
            break;
          case Placed::How::kLast:
            break;
        }
        if (undo == 0) now_holds(k, TargetHolds::kOld);
        if (undo != 0) {
          // The old file is not removed with the temporaries: it is all that is left of it.
          std::string kept;
          if (placed[k].how == Placed::How::kExchanged) {
            kept = fmt::format(", the old one kept as {}", temps[k]->string());
            temps[k]->clear();
          } else if (placed[k].how == Placed::How::kAside) {
            kept = fmt::format(", the old one kept as {}", placed[k].aside.string());
          }
          not_restored.push_back(fmt::format("{} ({}{})", earlier.string(),
                                             IoError::from_errno(undo).message(), kept));
        }
      }
      std::vector<std::string> all;
      for (StreamedFile* f : files) all.push_back(f->target().string());
      const IoError failure = cause ? *cause : IoError::from_errno(err);
      std::string outcome =
          not_restored.empty()
              ? fmt::format("nothing was replaced: {} are {} as they were", fmt::join(all, " and "),
                            all.size() == 2 ? "both" : "all")
              : fmt::format(
                    "and putting back the files renamed before it failed: {} {} the new content",
                    fmt::join(not_restored, " and "), not_restored.size() == 1 ? "holds" : "hold");
      if (stranded) {
        outcome = fmt::format("and putting the old file back failed: {}", *stranded);
        if (!not_restored.empty()) {
          outcome += fmt::format(
              "; putting back the files renamed before it failed too: {} {} "
              "the new content",
              fmt::join(not_restored, " and "), not_restored.size() == 1 ? "holds" : "hold");
        }
      }
      return std::unexpected(ReplaceError{
          cause ? ReplaceError::Step::kTemporaryTaken : ReplaceError::Step::kRename,
          cause ? temp : target,
          IoError::custom(failure.code(), fmt::format("{}; {}", failure.message(), outcome))});
    }
    placed.push_back(std::move(p));
    now_holds(i, TargetHolds::kNew);
  }
  // Every file is in place: what was kept aside goes.
  for (std::size_t k = 0; k < files.size(); ++k) {
    const int dir = files[k]->folder_fd();
    if (placed[k].how == Placed::How::kExchanged) {
      (void)::unlinkat(dir, temps[k]->filename().c_str(), 0);
    }
    if (placed[k].how == Placed::How::kAside) {
      (void)::unlinkat(dir, placed[k].aside.filename().c_str(), 0);
    }
    temps[k]->clear();
  }
  return {};
}

}  // namespace

std::expected<Committed, ReplaceError> StreamedFile::commit_together(
    std::span<StreamedFile* const> files, const RenameObserver& observe) {
  auto discard_all = [&] {
    for (StreamedFile* f : files) f->discard();
  };
  for (StreamedFile* f : files) {
    if (auto done = f->finish_writing(); !done) {
      discard_all();
      return std::unexpected(done.error());
    }
  }
  // Each directory is opened (for its sync, through the folder the gate holds) before the
  // renames: after them the write has happened, and a directory that cannot be opened
  // (write-only) must not stop it.
  struct Directory {
    std::filesystem::path path;
    dev_t dev = 0;
    ino_t ino = 0;
    UniqueFd fd;
    std::optional<IoError> failed;
    std::vector<std::filesystem::path> files;
  };
  std::vector<Directory> dirs;
  std::vector<StreamedFile*> renamed;
  std::vector<std::filesystem::path*> temps;
  // The index in `files` of each file renamed, for the observer.
  std::vector<std::size_t> position;
  for (StreamedFile* const& f : files) {
    if (f->in_place_) continue;
    position.push_back(static_cast<std::size_t>(&f - files.data()));
    renamed.push_back(f);
    temps.push_back(&f->temp_);
    struct stat held {};
    (void)::fstat(f->dir_.get(), &held);
    auto known = std::find_if(dirs.begin(), dirs.end(), [&](const Directory& d) {
      return d.dev == held.st_dev && d.ino == held.st_ino;
    });
    if (known == dirs.end()) {
      Directory d;
      d.path = f->target_.parent_path();
      if (d.path.empty()) d.path = ".";
      d.dev = held.st_dev;
      d.ino = held.st_ino;
      int fd = ::openat(f->dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        d.fd = UniqueFd(fd);
      } else {
        d.failed = IoError::last();
      }
      dirs.push_back(std::move(d));
      known = dirs.end() - 1;
    }
    known->files.push_back(f->target_);
  }
  if (!renamed.empty()) {
    // A group's signals stay held until an old file kept under a temporary's name has left the
    // signal clean-up below: a signal let through before would remove it.
    std::optional<TerminationSignalsHeld> held;
    if (renamed.size() > 1) held.emplace();
    RenameObserver observe_renamed;
    if (observe) {
      observe_renamed = [&](std::size_t k, TargetHolds now) { observe(position[k], now); };
    }
    if (auto placed = rename_group(renamed, temps, observe_renamed); !placed) {
      if (renamed.size() > 1) {
        // An old file kept under a temporary's name, or a name another process took, is no
        // longer this process's to remove on a signal. (A group runs on the opening thread.)
        for (StreamedFile* f : renamed) {
          if (f->temp_.empty() || !f->temporary_is_ours()) f->on_interrupt_.release();
        }
      }
      discard_all();
      return std::unexpected(placed.error());
    }
  }
  // Renamed: the fixed temporaries' names are free for the next writer.
  for (StreamedFile* f : renamed) f->lock_ = UniqueFd();
  Committed committed;
  for (Directory& d : dirs) {
    bool opened = d.fd.get() >= 0;
    if (opened) {
      if (auto synced = full_sync(d.fd.get()); !synced) d.failed = synced.error();
    }
    if (d.failed) {
      committed.unconfirmed.push_back(Unconfirmed{
          .directory = d.path, .files = std::move(d.files), .opened = opened, .error = *d.failed});
    }
  }
  return committed;
}

std::expected<Committed, ReplaceError> replace_file(const std::filesystem::path& path,
                                                    std::span<const uint8_t> bytes,
                                                    const ReplaceOptions& options) {
  auto file = StreamedFile::open(path, options);
  if (!file) return std::unexpected(file.error());
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto w = file->write(text); !w) {
    return std::unexpected(
        ReplaceError{ReplaceError::Step::kTemporary, file->temporary(), w.error()});
  }
  return file->commit();
}

}  // namespace quorvex::platform::fs
