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

// The kernel's rule for links in sticky, world-writable directories (protected_symlinks): such a
// link is followed only when it belongs to the follower or to the directory's owner, so that
// another user's link planted in /tmp cannot lead a write to this user's files.
std::optional<IoError> foreign_link_refused(const std::filesystem::path& link,
                                            const struct stat& link_st) {
  std::filesystem::path dir = link.parent_path();
  if (dir.empty()) dir = ".";
  struct stat dir_st {};
  if (::stat(dir.c_str(), &dir_st) != 0) return std::nullopt;
  const bool sticky_shared = (dir_st.st_mode & S_ISVTX) != 0 && (dir_st.st_mode & S_IWOTH) != 0;
  if (!sticky_shared || link_st.st_uid == ::geteuid() || link_st.st_uid == dir_st.st_uid) {
    return std::nullopt;
  }
  return IoError::custom(
      EACCES, fmt::format("{} is a symbolic link of another user (uid {}) in the shared directory "
                          "{}; not followed",
                          link.string(), link_st.st_uid, dir.string()));
}

bool is_standard_output(const struct stat& st) {
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// Follows symbolic links at the last name of `target` one by one, as opening it would, so that
// a link whose target does not exist yet leads to the path to create. Without `follow_links` a
// link at `target` is the destination itself. With `in_place_forms`, this process's descriptors
// and its standard output's file are found as such.
std::expected<Destination, IoError> resolve_destination(const std::filesystem::path& target,
                                                        bool follow_links, bool in_place_forms) {
  constexpr int kMaxLinks = 40;
  Destination dest;
  dest.path = target;
  for (int links = 0;; ++links) {
    if (in_place_forms) {
      if (auto fd = descriptor_named(dest.path)) {
        dest.descriptor = fd;
        return dest;
      }
    }
    if (::lstat(dest.path.c_str(), &dest.st) != 0) {
      if (errno != ENOENT) return std::unexpected(IoError::last());
      return dest;
    }
    if (!S_ISLNK(dest.st.st_mode) || !follow_links) break;
    if (links == kMaxLinks) return std::unexpected(IoError::from_errno(ELOOP));
    if (auto refused = foreign_link_refused(dest.path, dest.st)) return std::unexpected(*refused);
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(dest.path, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    dest.path = next.is_absolute() ? next : dest.path.parent_path() / next;
  }
  dest.exists = true;
  // Our own standard output redirected to a file (`--out /dev/stdout >> log`, or the file named
  // twice): replacing it would wipe what the shell meant to append to.
  if (in_place_forms && S_ISREG(dest.st.st_mode) && is_standard_output(dest.st)) {
    dest.descriptor = STDOUT_FILENO;
  }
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

namespace {

std::unexpected<ReplaceError> refuse(const std::filesystem::path& path, IoError error) {
  return std::unexpected(ReplaceError{ReplaceError::Step::kRename, path, std::move(error)});
}

// Where the bytes for `target` go, once every refusal that needs no file made has been made.
std::expected<Destination, ReplaceError> plan(const std::filesystem::path& target,
                                              const ReplaceOptions& options) {
  if (options.refuse_foreign) {
    struct stat entry {};
    if (::lstat(target.c_str(), &entry) == 0 && entry.st_uid != ::geteuid()) {
      return refuse(
          target, IoError::custom(EACCES, fmt::format("{} belongs to another user (uid {}); it is "
                                                      "neither written through nor replaced",
                                                      target.string(), entry.st_uid)));
    }
  }
  auto dest = resolve_destination(target, options.through_link, options.in_place_forms);
  if (!dest) return refuse(target, dest.error());
  if (dest->descriptor) {
    if (auto refused = descriptor_refused(*dest->descriptor)) return refuse(target, *refused);
    return std::move(*dest);
  }
  if (!dest->exists) return std::move(*dest);
  const struct stat& st = dest->st;
  if (S_ISDIR(st.st_mode)) return refuse(dest->path, IoError::from_errno(EISDIR));
  // As a shell redirect would: a file this user may not write is not replaced either, although
  // the directory would let a rename do it.
  if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, dest->path.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno == EACCES) {
    return refuse(dest->path, IoError::custom(EACCES, fmt::format("{} is write-protected",
                                                                  dest->path.string())));
  }
  return std::move(*dest);
}

}  // namespace

std::expected<void, ReplaceError> check_destination(const std::filesystem::path& target,
                                                    const ReplaceOptions& options) {
  auto dest = plan(target, options);
  if (!dest) return std::unexpected(dest.error());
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
  const bool regular = dest->exists && S_ISREG(st.st_mode);
  if (options.in_place_forms && dest->exists && !regular && !S_ISLNK(st.st_mode)) {
    f.in_place_ = true;
    f.target_ = dest->path;
    f.fd_ = ::open(dest->path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (f.fd_ < 0) return refuse(dest->path, IoError::last());
    return f;
  }
  if (options.single_link && regular) {
    auto existing = open_regular(dest->path, O_RDONLY | O_NOFOLLOW);
    if (existing) {
      UniqueFd held(*existing);
      if (auto single = refuse_shared_file(held.get(), dest->path); !single) {
        return refuse(dest->path, single.error());
      }
    }
  }
  f.target_ = dest->path;
  const mode_t mode = options.mode ? *options.mode
                      : regular    ? (st.st_mode & 07777)
                                   : (0666 & ~current_umask());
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
    std::expected<int, IoError> opened;
    if (options.remove_stale_temp) {
      // By its name: a link there is removed, never followed. What cannot be removed (a
      // directory) makes the exclusive create fail below, and stays.
      (void)::unlink(temp.c_str());
      opened = create_exclusive(temp, 0600);
    } else {
      opened = open_for_rewrite(temp, 0600);
    }
    // Only a file this call made or emptied is ever removed again: what the open refused stays.
    if (!opened) return std::unexpected(ReplaceError{Step::kTemporary, temp, opened.error()});
    f.fd_ = *opened;
    f.temp_ = temp;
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
      on_interrupt_(std::move(other.on_interrupt_)) {
  other.temp_.clear();
}

StreamedFile::~StreamedFile() {
  discard();
  on_interrupt_.release();
}

void StreamedFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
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
// earlier ones back.
std::expected<void, ReplaceError> rename_group(std::span<StreamedFile* const> files,
                                               std::span<std::filesystem::path* const> temps) {
  if (files.size() == 1) {
    // One rename is atomic by itself: no signals to hold, so this may run on any thread.
    const std::filesystem::path& target = files.front()->target();
    int err = forward_fault(target);
    if (err == 0) err = rename_entry(*temps.front(), target);
    if (err != 0) {
      return std::unexpected(
          ReplaceError{ReplaceError::Step::kRename, target, IoError::from_errno(err)});
    }
    temps.front()->clear();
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
    int err = forward_fault(target);
    if (err == 0 && last) {
      err = rename_entry(temp, target);
    } else if (err == 0) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) != 0) {
        p.how = Placed::How::kNew;
        err = rename_entry(temp, target);
      } else {
        // The old file stays under the temporary's name until every file is in place.
        p.how = Placed::How::kExchanged;
        err = rename_entry(temp, target, RENAME_EXCHANGE);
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
            if (err == 0) {
              err = rename_entry(temp, target);
              if (err != 0) (void)rename_entry(p.aside, target);
            }
            if (err != 0) (void)::unlink(p.aside.c_str());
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
            undo = rename_entry(earlier, *temps[k]);
            break;
          case Placed::How::kExchanged:
            undo = rename_entry(*temps[k], earlier, RENAME_EXCHANGE);
            break;
          case Placed::How::kAside:
            undo = rename_entry(placed[k].aside, earlier);
            break;
          case Placed::How::kLast:
            break;
        }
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
      const IoError cause = IoError::from_errno(err);
      std::string outcome =
          not_restored.empty()
              ? fmt::format("nothing was replaced: {} are {} as they were", fmt::join(all, " and "),
                            all.size() == 2 ? "both" : "all")
              : fmt::format(
                    "and putting back the files renamed before it failed: {} {} the new content",
                    fmt::join(not_restored, " and "), not_restored.size() == 1 ? "holds" : "hold");
      return std::unexpected(ReplaceError{
          ReplaceError::Step::kRename, target,
          IoError::custom(cause.code(), fmt::format("{}; {}", cause.message(), outcome))});
    }
    placed.push_back(std::move(p));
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
    std::span<StreamedFile* const> files) {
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
  for (StreamedFile* f : files) {
    if (f->in_place_) continue;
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
    if (auto placed = rename_group(renamed, temps); !placed) {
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
