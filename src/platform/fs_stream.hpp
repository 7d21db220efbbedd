// The one way this program writes a file, whole or as bytes arrive (a download, a query answer,
// a settings file, the install's copy of the program). A regular file (or a path where nothing is
// yet) is written to a temporary file beside it and renamed into place only by `commit`, so an
// interrupted or failed write never replaces a good earlier file with a truncated one and leaves
// nothing behind, not even when a terminating signal ends the program mid-write (see
// platform/signal_cleanup). After the rename the write has happened: a directory that cannot be
// synced is reported as such (`Committed`), never as a failed write.
//
// A destination the user named (`ReplaceOptions::named_by_user`) is written in place when it is
// anything else, as a plain write to the path would be: a FIFO, a socket, a terminal or another
// device; one of this process's descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), written through the descriptor itself, so that a shell's `>>` still appends;
// and the regular file that is this process's standard output, however it is named, for the same
// reason. Only descriptors the program was started with count (platform/startup): a number the
// program opened itself since (libcurl's socket) is refused.
//
// One gate serves every destination, and `check_destination` is that gate run without writing:
// one walk of the path, a folder at a time, each entry opened in the folder held before it
// without following it (O_PATH | O_NOFOLLOW), every rule checked on those descriptors, never on a
// name looked at earlier. Every step after the gate acts through what it opened: a folder is made
// with `mkdirat` in its checked parent and held through its own descriptor, a temporary is made
// with `openat` in the held folder, renamed with `renameat` there and synced through the same
// folder, its mode set on its descriptor; what is written in place is opened through the entry's
// own descriptor. Since a request falls between the check and the writing, the writing walks again
// under the same rule. Other users' entries are never written through: in a sticky,
// world-writable directory (/tmp) an entry that belongs neither to this user nor to the
// directory's owner is refused whatever its kind, at the destination and at every folder on the
// way (a link is not followed, a folder is not written into, a file, FIFO or device is neither
// written nor replaced: the kernel's protected_symlinks, protected_regular and protected_fifos at
// their strictest, whatever the system's settings). An existing file this user may not write is
// refused, as a shell redirect refuses it (root keeps root's rights); so is a replacement the
// folder will not allow (a folder this user may not write, a read-only file system, or a sticky
// folder's entry of another user, which only its owner or the folder's may rename over), a socket,
// and a descriptor not open for writing. A replaced file's set-user-ID bit is kept only while its
// owner stays the same and its set-group-ID bit only while its group does, as chown(2) treats
// them.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/signal_cleanup.hpp"

namespace quorvex::platform::fs {

namespace detail {
struct Destination;
}

// Everything `fd` yields until its end.
std::expected<std::string, IoError> read_to_end(int fd);

// The whole content of a file the user named (any readable file, a FIFO included), read to its
// end.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// How a file is replaced (`StreamedFile`, `replace_file`).
struct ReplaceOptions {
  // A destination the user named (`--out`): the forms above are written in place. False: the
  // program's own file, always replaced.
  bool in_place_forms = false;
  // Permission bits of the new file, exactly. None: those of the replaced file (less set-user-ID
  // when it belongs to another user, and set-group-ID when its group is not the new file's), or
  // 0666 less the process mask for a new one.
  std::optional<mode_t> mode = std::nullopt;
  // The temporary's name beside the target. Empty: a name made for this write alone (the
  // target's name hidden behind a "." with six random characters after it, the name cut short to
  // fit the directory's name limit), created exclusively, so that nothing planted or left at a
  // known name is ever written through. A fixed name: one writer at a time. The temporary is
  // created exclusively and held under an exclusive `flock` from then until its rename. What is
  // there already is taken over only when it can be locked: a regular file (a leftover of an
  // interrupted run) is removed by its name once this process holds its lock and the name still
  // holds that file; a link, FIFO or device there (never another writer's temporary) is removed
  // by its name, never followed. A temporary another process holds is left alone
  // (`Step::kTemporaryHeld`); what cannot be removed, or belongs to another user in a sticky
  // shared folder, is refused, named with its owner, and left as it is. Before its rename the name
  // must still hold the file written to it; when another process took it meanwhile, nothing is
  // renamed (`Step::kTemporaryTaken`) and that process's file is left alone.
  std::string temp_name = {};
  // A symbolic link at the target: true replaces the file it leads to (created where it points
  // when it dangles), false the link itself.
  bool through_link = true;
  // Refuses a target that has more than one link (`refuse_shared_file`), before anything is
  // written.
  bool single_link = false;
  // Refuses an entry at the target (a file or a link) that belongs to another user, before
  // anything is written: such an entry is neither written through nor replaced.
  bool refuse_foreign = false;
  // Refuses a FIFO, a socket or a device at the target (neither written in place nor replaced):
  // for files that must be renamed into place, such as a pair.
  bool regular_only = false;
  // Replaces this user's own write-protected file, as install(1) does; another user's stays
  // refused.
  bool replace_protected = false;

  // A destination the user named: in place for the forms above, else replaced, through links.
  static ReplaceOptions named_by_user() { return {.in_place_forms = true}; }
};

// Which step of a replacement failed, and the path it concerned.
struct ReplaceError {
  enum class Step : uint8_t {
    kTemporary,  // creating, writing or syncing the temporary file (`path` is the temporary)
    kRename,     // refusing or replacing the target (`path` is the target)
    // a fixed temporary's name no longer held the file written to it: another process took it,
    // nothing was replaced (`path` is the temporary)
    kTemporaryTaken,
    // a fixed temporary is held (locked) by another process writing through it, which will rename
    // it: nothing was made (`path` is the temporary)
    kTemporaryHeld,
  };
  Step step;
  std::filesystem::path path;
  IoError error;
};

// What the gate opened before a request for the writing after its answer: the user's own FIFO,
// opened for writing (which waits for its reader, as a shell redirect does). Handed to
// `StreamedFile::open`, which writes through it. Empty for every other destination. Move-only.
struct CheckedDestination {
  UniqueFd opened;
};

// Looks at the destination as `StreamedFile::open` would, without creating or changing anything:
// the refusals above (a descriptor not open at start or not open for writing, a closed standard
// descriptor, another user's entry in a sticky directory, a write-protected file, another user's
// entry with `refuse_foreign`, a directory, a socket, a replacement the folder or its file system
// will not allow) come back here, so that a command can refuse before it sends a request whose
// answer it could then not keep. A FIFO to be written in place is opened for writing here, waiting
// for its reader; keep the result and hand it to `StreamedFile::open`. The destination can still
// change before it is opened, where the same gate runs again.
std::expected<CheckedDestination, ReplaceError> check_destination(
    const std::filesystem::path& target, const ReplaceOptions& options);

// The folder a command will write its files into, as the gate looks at it: not reached through
// another user's entry in a sticky, world-writable directory (neither at its name nor at a folder
// on the way), and a folder when something is there (else ENOTDIR, `path` naming it). True when it
// is there. False when it (and maybe folders on the way) is to be made: the deepest folder that is
// there must then let this user make entries in it as the kernel judges it now (writable and
// searchable, on a file system that is not read-only and holds folders at all), else it is
// refused, naming that folder.
std::expected<bool, ReplaceError> check_folder(const std::filesystem::path& folder);

// A folder the gate walked to, made where it was missing, and held through its own descriptor
// (O_PATH, opened without following a link at its name): files are then made in it through the
// descriptor (`StreamedFile::open_in`), never by its path again. Move-only.
struct HeldFolder {
  UniqueFd fd;
  // The path it was named by, for messages.
  std::filesystem::path path;
  // The folders made here whose parents could not be synced (see `make_directories`).
  Committed made;
};

// How `make_folder` makes the folders that are missing.
struct FolderOptions {
  // Permission bits of each folder made, less the process mask; one already there keeps its own.
  mode_t mode = 0777;
  // When not empty, no folder at or above this one (compared by name, lexically) is ever made, nor
  // one a dangling link leads to: one missing there fails with ENOENT.
  std::filesystem::path made_only_below = {};
  // False: nothing is made, a folder missing fails with ENOENT (the folder is only held).
  bool make_missing = true;
};

// The folder `path` under the gate's rule (`check_folder`), with its missing parents: each one made
// with `mkdirat` in its checked parent (`options.mode` & ~umask), opened O_DIRECTORY | O_NOFOLLOW
// and checked on that descriptor before anything is made in it (a folder of this user, not a
// link), the parent synced; one made by someone else meanwhile is judged as any that was there.
std::expected<HeldFolder, ReplaceError> make_folder(const std::filesystem::path& path,
                                                    const FolderOptions& options = {});

// As `make_folder`, for the one entry `name` of a folder the gate holds, reached through that
// folder's descriptor and never by a path: a symbolic link at the name is not followed (ELOOP),
// anything else but a folder is ENOTDIR. Its path is `parent.path / name`.
std::expected<HeldFolder, ReplaceError> make_folder_in(const HeldFolder& parent,
                                                       std::string_view name,
                                                       const FolderOptions& options = {});

#ifdef QX_TEST_HOOKS
// Test hook, compiled into test builds only: when set and returning a non-zero errno for a
// target, the rename of a temporary over that target fails with it, the files untouched.
inline std::function<int(const std::filesystem::path& target)> rename_fault_for_test;
// Test hook: when set, renames that would swap two files fail with EINVAL, as on a file system
// that cannot swap.
inline bool exchange_unsupported_for_test = false;
// Test hook: when set and returning a non-zero errno for a target, a rename that puts an old file
// back at that target after a failed group rename fails with it.
inline std::function<int(const std::filesystem::path& target)> put_back_fault_for_test;
// Test hook: when set, runs once a single file's temporary has been checked (its name still holds
// the file written there) and before the rename that puts it in place.
inline std::function<void()> before_rename_for_test;
#endif

// What a target of `StreamedFile::commit_together` holds at a moment of its renames.
enum class TargetHolds : uint8_t {
  kOld,      // what it held before the group (nothing, when nothing was there)
  kNew,      // its new content
  kNeither,  // nothing: its old file is set aside beside it, the new one not yet in place
};

// Told, by `commit_together`, what the target of `files[index]` holds from now on: after each
// rename that lands and each put-back, on the opening thread. In a group the terminating signals
// are held meanwhile, so what it records is what a signal arriving then finds on disk once it is
// let through. It must not throw.
using RenameObserver = std::function<void(std::size_t index, TargetHolds now)>;

class StreamedFile {
 public:
  // Opens the destination, after the checks of `check_destination`. A symbolic link is followed
  // as `options.through_link` says; the temporary is made in the directory of the file to
  // replace, registered for removal on a terminating signal, close-on-exec; the registration and
  // the signals held meanwhile belong to the calling thread (platform/signal_cleanup).
  // `checked`, from `check_destination` of the same target, carries a FIFO opened before the
  // request: that descriptor is the one written.
  static std::expected<StreamedFile, ReplaceError> open(const std::filesystem::path& target,
                                                        const ReplaceOptions& options,
                                                        CheckedDestination checked = {});
  // As `open`, for the entry `name` of a folder the gate holds (`make_folder`).
  static std::expected<StreamedFile, ReplaceError> open_in(const HeldFolder& folder,
                                                           std::string_view name,
                                                           const ReplaceOptions& options);

  StreamedFile(StreamedFile&& other) noexcept;
  StreamedFile& operator=(StreamedFile&&) = delete;
  StreamedFile(const StreamedFile&) = delete;
  // Without a successful `commit`, the temporary file is removed and the target left as it was.
  // Ends the registration for signal clean-up: destroy it on the thread that opened it.
  ~StreamedFile();

  // Writes through `write_all` (its fault hooks reach every writer).
  std::expected<void, IoError> write(std::string_view bytes);
  // For an in-place destination, closes it. Otherwise syncs the temporary, opens the directory,
  // renames the temporary over the target and syncs the directory. A failure before the rename
  // removes the temporary; after it, the write has happened (see `Committed`). It touches neither
  // the signal registry nor the signal mask, so it may run on another thread than the one that
  // opened the file while that one leaves the file alone.
  std::expected<Committed, ReplaceError> commit();

  // The file that will be replaced (links followed as asked), or the path given when in place.
  const std::filesystem::path& target() const { return target_; }
  // The temporary file being written; empty when in place.
  const std::filesystem::path& temporary() const { return temp_; }
  // True while the temporary's name holds the file this object made there (the same device and
  // inode), false once another process has taken the name or nothing is there.
  bool temporary_is_ours() const;
  // The folder that holds the target and its temporary, as the gate opened it; -1 when in place.
  int folder_fd() const { return dir_.get(); }

  // Commits `files` together: each temporary synced first, then every rename with the
  // terminating signals held across them (so a signal cannot fall between two renames), then one
  // sync per directory. A file that is replaced is kept aside until every rename has been made:
  // should one fail, the files renamed before it are put back as they were (a new one removed
  // again), so that all are replaced or none. The error then says so, or says which file could
  // not be put back and where its old file is kept: an old file once set aside is never removed,
  // nor left to the signal clean-up. Run it on the thread that opened the files. `observe`, when
  // set, follows what each target holds as the renames go.
  static std::expected<Committed, ReplaceError> commit_together(
      std::span<StreamedFile* const> files, const RenameObserver& observe = {});

 private:
  StreamedFile() = default;
  // Opens what the gate found at `target` (`dest`).
  static std::expected<StreamedFile, ReplaceError> open_planned(detail::Destination dest,
                                                                const std::filesystem::path& target,
                                                                const ReplaceOptions& options);
  // Closes the file and removes the temporary; the registration ends only with the object.
  void discard() noexcept;
  // Syncs and closes the temporary (or closes an in-place destination).
  std::expected<void, ReplaceError> finish_writing();

  int fd_ = -1;
  bool in_place_ = false;
  // The folder of `target_` and `temp_`: every name below is made, checked and renamed in it.
  UniqueFd dir_;
  // A second descriptor of a fixed temporary carrying its exclusive lock, held from its making
  // until the rename (the written one is closed before): one writer of that name at a time.
  UniqueFd lock_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  // The identity of the file made at `temp_`.
  dev_t temp_dev_ = 0;
  ino_t temp_ino_ = 0;
  // Removes `temp_` should the program be interrupted before `commit` or `discard`.
  RemoveOnTermination on_interrupt_;
};

// Replaces the file at `path` with `bytes` in one step through a `StreamedFile`: a temporary file
// beside it, written, synced, renamed over the target, then the directory synced (opened before
// the rename). On a failure before the rename the temporary file is removed and the target left
// as it was.
std::expected<Committed, ReplaceError> replace_file(const std::filesystem::path& path,
                                                    std::span<const uint8_t> bytes,
                                                    const ReplaceOptions& options);

}  // namespace quorvex::platform::fs
