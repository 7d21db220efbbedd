#include "platform/fs_stream.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  return std::nullopt;
}

int close_checked(int fd) {
  int rc = ::close(fd);
  return rc == 0 || errno == EINTR ? 0 : errno;
}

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

// Which entries of another user in a sticky, world-writable folder the walk refuses.
enum class Foreign : uint8_t {
  kAnyKind,    // the destination: no link, file, FIFO, device or folder of another user
  kLinksOnly,  // the folder a destination sits in: not reached through another user's link
};

// The kernel's rules for sticky, world-writable folders (/tmp) at their strictest, whatever the
// system's settings say: an entry there that belongs neither to this user nor to the folder's
// owner is not followed when it is a link (protected_symlinks), and not written through or
// replaced when it is anything else (protected_regular, protected_fifos), so that another user
// can neither lead a write to this user's files nor receive it.
std::optional<IoError> foreign_entry_refused(const std::filesystem::path& path,
                                             const struct stat& st,
                                             const std::filesystem::path& dir,
                                             const struct stat& dir_st, Foreign rule) {
  const bool shared = is_sticky(dir_st) && (dir_st.st_mode & S_IWOTH) != 0;
  if (!shared || st.st_uid == ::geteuid() || st.st_uid == dir_st.st_uid) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    return IoError::custom(
        EACCES, fmt::format("{} is a symbolic link of another user (uid {}) in the shared "
                            "directory {}; not followed",
                            path.string(), st.st_uid, dir.string()));
  }
  if (rule == Foreign::kLinksOnly) return std::nullopt;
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

// Whether this user may open the file or folder open at `fd` for `how` (W_OK, X_OK) as the
// kernel would judge it now (root keeps root's rights); 0 or the errno.
int access_of(int fd, const struct stat& st, int how) {
  if (::faccessat(AT_FDCWD, descriptor_path(fd).c_str(), how, AT_EACCESS) == 0) return 0;
  if (errno != ENOENT) return errno;
  // No /proc: the permission bits, as the kernel reads them without access lists.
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

std::expected<Destination, IoError> walk(const std::filesystem::path& target, bool follow_links,
                                         bool descriptors, Foreign rule,
                                         bool refuse_foreign = false);

// The folder at `path`, opened without reading it, not reached through another user's link in a
// shared folder. Anything but a folder there is ENOTDIR.
std::expected<UniqueFd, IoError> open_folder(const std::filesystem::path& path) {
  auto found = walk(path, true, false, Foreign::kLinksOnly);
  if (!found) return std::unexpected(found.error());
  if (!found->exists) return std::unexpected(IoError::from_errno(ENOENT));
  if (!S_ISDIR(found->st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  return std::move(found->entry);
}

// Finds the entry at `target` as opening it would: its folder opened first (`open_folder`, so
// that another user's link at the name of any folder on the way leads nowhere either), then the
// entry in it without following it. A symbolic link there is followed, when `follow_links`, one
// step at a time, each step under the shared-folder rule, so that a link whose target does not
// exist yet leads to the path to create. With `descriptors`, this process's descriptors are
// found as such.
std::expected<Destination, IoError> walk(const std::filesystem::path& target, bool follow_links,
                                         bool descriptors, Foreign rule, bool refuse_foreign) {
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
      int fd = ::open(dest.path.c_str(), O_PATH | O_CLOEXEC);
      if (fd < 0) return std::unexpected(IoError::last());
      dest.entry = UniqueFd(fd);
      if (::fstat(fd, &dest.st) != 0) return std::unexpected(IoError::last());
      dest.exists = true;
      return dest;
    }
    std::filesystem::path folder = dest.path.parent_path();
    if (folder.empty()) folder = ".";
    auto dir = open_folder(folder);
    if (!dir) return std::unexpected(dir.error());
    dest.dir = std::move(*dir);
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
    if (auto refused = foreign_entry_refused(dest.path, dest.st, folder, dest.dir_st, rule)) {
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
std::expected<Destination, ReplaceError> plan(const std::filesystem::path& target,
                                              const ReplaceOptions& options) {
  auto found = walk(target, options.through_link, options.in_place_forms, Foreign::kAnyKind,
                    options.refuse_foreign);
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
      dest.descriptor = STDOUT_FILENO;
      return std::move(dest);
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      if (options.regular_only) {
        return refuse(dest.path, IoError::custom(EINVAL, fmt::format("{} is not a regular file",
                                                                     dest.path.string())));
      }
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
  // Replaced by a rename in its folder, which the folder must allow: writable, and, when sticky,
  // an existing entry this user's or the folder's (root may replace any).
  if (int err = access_of(dest.dir.get(), dest.dir_st, W_OK | X_OK); err != 0) {
    std::filesystem::path folder = dest.path.parent_path();
    if (folder.empty()) folder = ".";
    return refuse(dest.path, IoError::custom(err, fmt::format("{}: {}", folder.string(),
                                                              IoError::from_errno(err).message())));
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

}  // namespace

std::expected<void, ReplaceError> check_destination(const std::filesystem::path& target,
                                                    const ReplaceOptions& options) {
  auto dest = plan(target, options);
  if (!dest) return std::unexpected(dest.error());
  return {};
}

std::expected<void, ReplaceError> check_folder(const std::filesystem::path& folder) {
  auto found = walk(folder, true, false, Foreign::kAnyKind);
  // Folders missing on the way are made with it.
  if (!found && found.error().code() == ENOENT) return {};
  if (!found) return refuse(folder, found.error());
  if (found->exists && !S_ISDIR(found->st.st_mode)) {
    return refuse(found->path, IoError::from_errno(ENOTDIR));
  }
  return {};
}

std::expected<StreamedFile, ReplaceError> StreamedFile::open(const std::filesystem::path& target,
                                                             const ReplaceOptions& options) {
  using Step = ReplaceError::Step;
  StreamedFile f;
  auto dest = plan(target, options);
  if (!dest) return std::unexpected(dest.error());
  if (dest->descriptor) {
    const int fd = *dest->descriptor;
    // Earlier output through stdio must come first.
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    f.in_place_ = true;
    f.target_ = target;
    f.fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (f.fd_ < 0) return refuse(target, IoError::last());
    return f;
  }
  const struct stat& st = dest->st;
  if (in_place(*dest, options)) {
    // The entry the gate checked, opened through its own descriptor so that nothing put at its
    // name since is reached. A FIFO waits for its reader here, as a shell redirect would.
    f.in_place_ = true;
    f.target_ = dest->path;
    f.fd_ = ::open(descriptor_path(dest->entry.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (f.fd_ < 0 && errno == ENOENT) {
      f.fd_ = ::openat(dest->dir.get(), dest->path.filename().c_str(),
                       O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    }
    if (f.fd_ < 0) return refuse(dest->path, IoError::last());
    struct stat opened {};
    if (::fstat(f.fd_, &opened) != 0) return refuse(dest->path, IoError::last());
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      return refuse(dest->path, IoError::custom(EAGAIN, fmt::format("{} changed while it was "
                                                                    "opened",
                                                                    dest->path.string())));
    }
    return f;
  }
  const bool regular = dest->exists && S_ISREG(st.st_mode);
  f.target_ = dest->path;
  // The replaced file's bits, but set-user-ID and set-group-ID only while the owner stays the
  // same: the new file is this user's.
  mode_t mode = 0666 & ~current_umask();
  if (options.mode) {
    mode = *options.mode;
  } else if (regular) {
    mode = st.st_mode & 07777;
    if (st.st_uid != ::geteuid()) mode &= ~mode_t{S_ISUID | S_ISGID};
  }
  std::filesystem::path dir = f.target_.parent_path();
  // Created and registered as one step as far as the terminating signals go.
  TerminationSignalsHeld held;
  if (options.temp_name.empty()) {
    std::string pattern = temporary_pattern(f.target_);
    f.fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (f.fd_ < 0) return std::unexpected(ReplaceError{Step::kTemporary, pattern, IoError::last()});
    f.temp_ = pattern;
  } else {
    const std::filesystem::path temp =
        (dir.empty() ? std::filesystem::path(".") : dir) / options.temp_name;
    // A leftover of an interrupted run, removed by its name (a link is removed, never followed).
    // What cannot be removed (a folder) makes the exclusive create fail below, and stays.
    (void)::unlink(temp.c_str());
    auto opened = create_exclusive(temp, 0600);
    // Only a file this call made is ever removed again: what the open refused stays.
    if (!opened) return std::unexpected(ReplaceError{Step::kTemporary, temp, opened.error()});
    f.fd_ = *opened;
    f.temp_ = temp;
  }
  struct stat made {};
  if (::fstat(f.fd_, &made) == 0) {
    f.temp_dev_ = made.st_dev;
    f.temp_ino_ = made.st_ino;
  }
  f.on_interrupt_ = RemoveOnTermination(f.temp_);
  if (::fchmod(f.fd_, mode) != 0) {
    return std::unexpected(ReplaceError{Step::kTemporary, f.temp_, IoError::last()});
  }
  return f;
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      in_place_(other.in_place_),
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
  return ::lstat(temp_.c_str(), &st) == 0 && st.st_dev == temp_dev_ && st.st_ino == temp_ino_;
}

void StreamedFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Never another process's file that took the name meanwhile.
  if (!temp_.empty() && temporary_is_ours()) ::unlink(temp_.c_str());
  temp_.clear();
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

// `rename`, or with `flags` `renameat2`; 0 or the errno.
int rename_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                 unsigned flags = 0) {
#ifdef QX_TEST_HOOKS
  if ((flags & RENAME_EXCHANGE) != 0 && exchange_unsupported_for_test) return EINVAL;
#endif
  int rc = flags == 0 ? ::rename(from.c_str(), to.c_str())
                      : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
  return rc == 0 ? 0 : errno;
}

// A rename that puts a file back where it was (`target`); 0 or the errno.
int put_back(const std::filesystem::path& from, const std::filesystem::path& target,
             unsigned flags = 0) {
  if (int err = put_back_fault(target); err != 0) return err;
  return rename_entry(from, target, flags);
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
    int err = forward_fault(target);
    if (err == 0) err = rename_entry(*temps.front(), target);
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
      return fault != 0 ? fault : rename_entry(temp, target, flags);
    };
    if (err == 0 && last) {
      err = place(0);
    } else if (err == 0) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) != 0) {
        p.how = Placed::How::kNew;
        err = place(0);
      } else {
        // The old file stays under the temporary's name until every file is in place.
        p.how = Placed::How::kExchanged;
        // Where a test takes the swap away, the failure it asks for falls on the rename that
        // follows the setting aside.
        err = swap_taken_away_for_test() ? 0 : forward_fault(target);
        if (err == 0) err = rename_entry(temp, target, RENAME_EXCHANGE);
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
          p.how = Placed::How::kAside;
          std::string pattern = temporary_pattern(target);
          int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
          if (fd < 0) {
            err = errno;
          } else {
            ::close(fd);
            p.aside = pattern;
            err = rename_entry(target, p.aside);
            if (err != 0) {
              // Nothing was moved: what stands at the aside name is the empty file made for it.
              (void)::unlink(p.aside.c_str());
            } else {
              now_holds(i, TargetHolds::kNeither);
              err = place(0);
              if (err != 0) {
                // Once set aside, the old file is never removed: it may be the only copy.
                if (int back = put_back(p.aside, target); back != 0) {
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
        int undo = 0;
        switch (placed[k].how) {
          case Placed::How::kNew:
            undo = put_back(earlier, *temps[k]);
            break;
          case Placed::How::kExchanged:
            undo = put_back(*temps[k], earlier, RENAME_EXCHANGE);
            break;
          case Placed::How::kAside:
            undo = put_back(placed[k].aside, earlier);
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
    if (placed[k].how == Placed::How::kExchanged) (void)::unlink(temps[k]->c_str());
    if (placed[k].how == Placed::How::kAside) (void)::unlink(placed[k].aside.c_str());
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
  // Each directory is opened before the renames: after them the write has happened, and a
  // directory that cannot be opened (write-only) must not stop it.
  struct Directory {
    std::filesystem::path path;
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
    std::filesystem::path dir = f->target_.parent_path();
    if (dir.empty()) dir = ".";
    auto known =
        std::find_if(dirs.begin(), dirs.end(), [&](const Directory& d) { return d.path == dir; });
    if (known == dirs.end()) {
      Directory d;
      d.path = dir;
      int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
