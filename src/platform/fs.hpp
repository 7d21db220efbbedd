// File-system steps shared by every writer and reader of the program's own files: durable syncs
// of files and directories, directory creation that survives a crash, opening and reading files
// that must be regular files (never a FIFO, a device or a directory, and never blocking on one)
// with one link, taking back a log writer's own bytes after a failure, what is known of a
// directory's durability after names were made in it, and the lock that makes one operator command
// the holder of a data directory. Replacing a file is platform/fs_stream's.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace quorvex::platform::fs {

// Flushes `fd` to stable storage (the full-sync control where the system has one), retrying
// while interrupted.
std::expected<void, IoError> full_sync(int fd);

// Writes all of `bytes` at the descriptor's position, going on after short writes and EINTR. A
// write that makes no progress fails with "failed to write whole buffer"; after a failure an
// unknown part of `bytes` may have reached the file.
// `written`, when given, receives how many bytes reached the file, also on failure.
std::expected<void, IoError> write_all(int fd, std::span<const uint8_t> bytes,
                                       uint64_t* written = nullptr);

// Cuts the file open at `fd` to `size` bytes through the descriptor (never by name), retrying
// while interrupted.
std::expected<void, IoError> truncate_fd(int fd, uint64_t size);

// What `cut_back_own` did.
enum class CutBack : uint8_t {
  kNothing,  // the file already ended at `to`
  kCut,      // cut back to `to`, and the cut synced
  kNotOurs,  // the file's length was not the one this process left: nothing cut
};

// Takes back what this process appended to the file open at `fd` after a failed write or sync:
// cuts the file to `to`, but only while its length is exactly `left`, where this process's own
// writes left it, so that every byte past `to` is its own. A file of any other length (another
// writer appended, or cut it) is left as it is. A cut is synced before this returns.
std::expected<CutBack, IoError> cut_back_own(int fd, uint64_t to, uint64_t left);

// The error of a failed write or sync of a log, completed with what `cut_back_own(fd, to, left)`
// did about the bytes it concerned (`what` names them: "the records written since the last
// sync"). `in_doubt` is set when they may still be in the file: the cut failed or was not made.
IoError with_cut_back(const IoError& failure, const std::expected<CutBack, IoError>& cut,
                      uint64_t to, uint64_t left, std::string_view what, bool& in_doubt);

#ifdef QX_TEST_HOOKS
// Test hooks, compiled into test builds only: when set and returning a non-zero errno,
// `full_sync`, `write_all` and `truncate_fd` fail with it without touching the file (a disk that
// fails its flush, a full disk, a file that cannot be cut back), and `lock_directory` fails its
// `flock` on the directory's own descriptor with it (not the one on its lock file). Tests set and
// clear them on one thread.
inline std::function<int()> sync_fault_for_test;
inline std::function<int()> write_fault_for_test;
// As `write_fault_for_test`, told the descriptor written to: for a test that fails the writes of
// one file only.
inline std::function<int(int fd)> write_fault_on_fd_for_test;
inline std::function<int()> truncate_fault_for_test;
inline std::function<int()> lock_fault_for_test;
#endif

// An open file descriptor, closed when the holder goes away; -1 holds nothing. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Hands the descriptor over; the holder no longer closes it.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// Makes a create or rename inside `dir` durable ("." when `dir` is empty).
std::expected<void, IoError> sync_directory(const std::filesystem::path& dir);

// Creates `dir` and its missing parents (0777 & ~umask), syncing the parent of every directory
// it creates (a parent that cannot be synced fails the call); an existing directory is fine,
// anything else at that path is ENOTDIR.
std::expected<void, IoError> create_directories_durably(const std::filesystem::path& dir);

// Opens `path` with `flags` (O_RDONLY or O_RDWR, O_APPEND and O_NOFOLLOW allowed; O_CREAT is
// refused) and returns the descriptor when it is a regular file. The open itself never blocks (a
// FIFO without a writer, a terminal); anything but a regular file is closed again and refused
// with "not a regular file" (EINVAL). With O_NOFOLLOW a symbolic link at `path` itself is refused
// with "is a symbolic link; not followed" (ELOOP); links among the directories on the way are
// still followed. A missing file is ENOENT, as the system says. The caller owns the descriptor.
std::expected<int, IoError> open_regular(const std::filesystem::path& path, int flags);

// Refuses the file open at `fd` unless it is a regular file with exactly one link: a log, a
// temporary or a manifest that this program cuts, appends to or rewrites must not be shared with
// another name, or the change would reach a copy made with `cp -al` (which shares every file with
// the original) too. The error names `path`: "not a regular file" (EINVAL), or that the file has
// N links and that such a copy shares files with the original, to be made with `cp -a` (EMLINK).
std::expected<void, IoError> refuse_shared_file(int fd, const std::filesystem::path& path);

// Opens a log file at `path` with O_RDWR | O_APPEND, creating it (0666 & ~umask) when nothing is
// there. Only the file itself is ever opened: a symbolic link at `path`, dangling or not, is
// refused as `open_regular` with O_NOFOLLOW refuses it, and so is anything but a regular file.
// `created` tells whether the file was made here.
std::expected<int, IoError> open_or_create_appendable(const std::filesystem::path& path,
                                                      bool& created);

// What `read_regular_file` insists on besides a regular file.
struct ReadLimits {
  // A larger file is refused unread ("file is larger than N bytes", EFBIG).
  uint64_t max_bytes = UINT64_MAX;
  // Refuses a file that another user owns ("not owned by the current user", EPERM).
  bool owned_by_current_user = false;
  // Refuses a file with more than one link (`refuse_shared_file`).
  bool single_link = false;
};

// The whole content of the regular file at `path`, read once, up to the length it had when
// opened. Errors as `open_regular`, plus the limits above.
std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                      const ReadLimits& limits = {});

// True when the file-system entry at `path` itself (a link, not its target) and what it leads to
// both belong to the effective user. False when either does not, or nothing is there.
bool owned_by_current_user(const std::filesystem::path& path);

// A directory whose new names are in place but not known to be on stable storage.
struct Unconfirmed {
  std::filesystem::path directory;
  // The names made in it: files renamed into it, or directories created in it.
  std::vector<std::filesystem::path> files;
  // True when `files` are directories this program created (`make_directories`).
  bool created_directories = false;
  // False: the directory could not be opened (a write-only "drop box"), so it was never synced;
  // true: it was opened and its sync failed.
  bool opened = false;
  IoError error;
  // The text of the `warning:` line that tells the user (without "warning: ").
  std::string message() const;
};

// A write that succeeded: the names are in place. `unconfirmed` lists the directories whose sync
// could not be made, which weakens only the new names' durability.
struct Committed {
  std::vector<Unconfirmed> unconfirmed;
};

// Syncs the folder a folder `made` was just made in, open at `parent` (a descriptor this closes;
// negative where opening it failed, errno saying why) and named `shown` in messages. The folder
// exists whatever the sync says: a failure only weakens how sure its name is to survive a power
// loss, and is listed in `committed.unconfirmed`.
void sync_parent_of_made_folder(int parent, const std::filesystem::path& shown,
                                const std::filesystem::path& made, Committed& committed);

// Creates `dir` and its missing parents (0777 & ~umask) as `create_directories_durably` does, but
// a parent that cannot be synced after a directory was made in it (one that cannot be opened, such
// as a write-only drop box, or whose sync fails) does not fail the call: the directory exists, and
// the parent is listed in `unconfirmed`, as a replaced file's directory is.
std::expected<Committed, IoError> make_directories(const std::filesystem::path& dir);

// Creates a new, empty regular file at `path` (`mode` & ~umask), O_EXCL and O_NOFOLLOW: anything
// already at that name (a file, a link, a FIFO) fails with EEXIST and is left as it is. The caller
// owns the descriptor.
std::expected<int, IoError> create_exclusive(const std::filesystem::path& path, mode_t mode);

// The lock file `lock_directory` takes the lock through where the directory's own descriptor
// cannot carry it. Made there once and left there.
inline constexpr std::string_view kDirectoryLockFile = ".quorvex-lock";

// A lock file this user cannot open for writing.
struct LockFileDenied {
  std::filesystem::path path;  // the lock file: the directory joined with its name
  bool exists = true;          // false: there is none, and this user cannot make one
  uid_t owner = 0;             // the lock file's owner; the directory's where there is none
  IoError error = IoError::from_errno(0);  // what opening (or making) it for writing met
};

// The hold of one operator command on a data directory: a `flock` (`LockKind`) on the directory's
// own descriptor, or on its lock file's, released when the holder goes away (the descriptor
// closes). Move-only.
struct DirectoryLock {
  // The descriptor that carries the lock (the directory's, or the lock file's).
  UniqueFd fd;
  // False when nothing could be locked (the file system locks nothing: ENOLCK, EOPNOTSUPP; or a
  // read-only mount, where the lock file cannot be made: EROFS): the run goes on unprotected, and
  // `unsupported` says why. False too when `denied` is set and no shared lock could be taken
  // through the lock file (it cannot be read either).
  bool held = false;
  std::optional<IoError> unsupported;
  // Set where the lock had to go through the lock file and this user cannot open it for writing
  // (another user made it, and its mode does not let this one write) or make it. The lock is then
  // at most shared (`held` through the lock file opened for reading only): it keeps out every
  // command holding the directory exclusively, but not other shared holders, so it serves only a
  // command that reads.
  std::optional<LockFileDenied> denied;
};

// How a command holds a data directory: alone (a command that writes), or beside other commands
// that only read (none of which may write meanwhile).
enum class LockKind : uint8_t { kExclusive, kShared };

// Takes a non-blocking `flock` of `kind` on the directory `dir` (opened O_DIRECTORY; a link at
// its name is followed as any path is): exclusive by default, shared for a command that reads.
// Where `flock` on the directory fails with EBADF (NFS emulates it by a byte-range lock, which
// needs a descriptor open for writing), the same lock is taken on the lock file
// `kDirectoryLockFile` in it, opened for reading and writing and created when missing (whatever
// the kind, so that a command that writes later finds the file it locks through): a symbolic
// link or anything but a regular file at that name is refused. A lock
// file this process makes follows the directory, so that every user who may write the directory
// may open it for writing: its owner and group are the directory's (as far as this user may give
// them; else the group's bits are not granted), and its read and write bits are the directory's.
// Where this user cannot open the lock file for writing (EACCES, EPERM), `denied` says why, and a
// shared lock is taken through it opened for reading only, where it can be. A conflicting lock
// held elsewhere (any lock against an exclusive one, an exclusive one against a shared one), in
// this process through another open description too, fails at once with EWOULDBLOCK. Where
// the directory's own lock is taken, nothing is created in it. A path that is not a directory
// gives a lock that holds nothing and no error: nothing can be opened inside it either.
std::expected<DirectoryLock, IoError> lock_directory(const std::filesystem::path& dir,
                                                     LockKind kind = LockKind::kExclusive);

}  // namespace quorvex::platform::fs
