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

namespace quorvex::platform::fs {
namespace {

mode_t current_umask() {
  // The mask can only be read by setting it; the program is single-threaded while it does so.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The standard descriptors that were closed when the program started (then held on /dev/null).
bool g_closed_at_start[3] = {};

IoError closed_standard(int fd) {
  static constexpr const char* kNames[] = {"standard input", "standard output", "standard error"};
  return IoError::custom(EBADF, fmt::format("{} is closed", kNames[fd]));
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

void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself. Opened the other way round, the descriptor stays as
    // unusable as a closed one.
    int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held < 0) continue;
    if (held != fd) {
      ::close(held);
      continue;
    }
    g_closed_at_start[fd] = true;
  }
}

bool standard_descriptor_was_closed(int fd) {
  return fd >= STDIN_FILENO && fd <= STDERR_FILENO && g_closed_at_start[fd];
}

std::expected<StreamedFile, IoError> StreamedFile::open(const std::filesystem::path& target) {
  auto opened = open(target, {.in_place_forms = true});
  if (!opened) return std::unexpected(opened.error().error);
  return std::move(*opened);
}

std::expected<StreamedFile, ReplaceError> StreamedFile::open(const std::filesystem::path& target,
                                                             const ReplaceOptions& options) {
  using Step = ReplaceError::Step;
  auto refuse = [](const std::filesystem::path& path, IoError error) {
    return std::unexpected(ReplaceError{Step::kRename, path, std::move(error)});
  };
  StreamedFile f;
  auto dest = resolve_destination(target, options.through_link, options.in_place_forms);
  if (!dest) return refuse(target, dest.error());
  if (dest->descriptor) {
    const int fd = *dest->descriptor;
    if (standard_descriptor_was_closed(fd)) return refuse(target, closed_standard(fd));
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
  if (dest->exists && S_ISDIR(st.st_mode)) return refuse(dest->path, IoError::from_errno(EISDIR));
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
    f.temp_ = (dir.empty() ? std::filesystem::path(".") : dir) / options.temp_name;
    auto opened = open_for_rewrite(f.temp_, 0666);
    if (!opened) return std::unexpected(ReplaceError{Step::kTemporary, f.temp_, opened.error()});
    f.fd_ = *opened;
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

StreamedFile::~StreamedFile() { discard(); }

void StreamedFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  on_interrupt_.release();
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
  for (StreamedFile* f : files) {
    if (f->in_place_) continue;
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
  {
    // No terminating signal falls between two renames: the files are replaced together or, when
    // a rename fails, up to that one.
    TerminationSignalsHeld held;
    for (std::size_t i = 0; i < files.size(); ++i) {
      StreamedFile* f = files[i];
      if (f->in_place_) continue;
      if (::rename(f->temp_.c_str(), f->target_.c_str()) != 0) {
        IoError failed = IoError::last();
        for (std::size_t j = i; j < files.size(); ++j) files[j]->discard();
        return std::unexpected(ReplaceError{ReplaceError::Step::kRename, f->target_, failed});
      }
      f->temp_.clear();
      f->on_interrupt_.release();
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

std::string Unconfirmed::message() const {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.string());
  std::string written =
      fmt::format("{} {} written", fmt::join(names, " and "), names.size() == 1 ? "was" : "were");
  if (!opened) {
    return fmt::format(
        "{}, but its directory {} could not be opened to sync it, so the new name may not survive "
        "a power loss: {}",
        written, directory.string(), error.message());
  }
  return fmt::format(
      "{}, but syncing its directory {} failed, so the file is in place but its durability is not "
      "confirmed: {}",
      written, directory.string(), error.message());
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

std::expected<Committed, IoError> replace_file(const std::filesystem::path& path,
                                               std::string_view bytes, mode_t mode) {
  auto replaced = replace_file(path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                               {.mode = mode});
  if (!replaced) return std::unexpected(replaced.error().error);
  return std::move(*replaced);
}

}  // namespace quorvex::platform::fs
