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
// the folder is opened first, the entry in it without following it (O_PATH | O_NOFOLLOW), and
// every rule is checked on those descriptors, never on a name looked at earlier; what is written
// in place is then opened through the entry's own descriptor. Other users' entries are never
// written through: in a sticky, world-writable directory (/tmp) an entry that belongs neither to
// this user nor to the directory's owner is refused whatever its kind (a link is not followed, a
// file, FIFO or device is neither written nor replaced: the kernel's protected_symlinks,
// protected_regular and protected_fifos at their strictest, whatever the system's settings), and
// no folder on the way is reached through such a link. An existing file this user may not write
// is refused, as a shell redirect refuses it (root keeps root's rights); so is a replacement the
// folder will not allow (a folder this user may not write, or a sticky folder's entry of
// another user, which only its owner or the folder's may rename over). A replaced file's
// set-user-ID and set-group-ID bits are kept only while its owner stays the same.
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
  // and set-group-ID when it belongs to another user), or 0666 less the process mask for a new
  // one.
  std::optional<mode_t> mode = std::nullopt;
  // The temporary's name beside the target. Empty: a name made for this write alone (the
  // target's name hidden behind a "." with six random characters after it, the name cut short to
  // fit the directory's name limit), created exclusively, so that nothing planted or left at a
  // known name is ever written through. A fixed name: whatever is there (a leftover of an
  // interrupted run) is removed by its name (a link is removed, never followed) and the temporary
  // created anew (`create_exclusive`); what cannot be removed is refused, named, and left as it
  // is. Before its rename the name must still hold the file written to it; when another process
  // took it meanwhile, nothing is renamed (`Step::kTemporaryTaken`) and that process's file is
  // left alone.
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
  };
  Step step;
  std::filesystem::path path;
  IoError error;
};

// Looks at the destination as `StreamedFile::open` would, without creating or changing anything:
// the refusals above (a descriptor not open at start, a closed standard descriptor, another user's
// entry in a sticky directory, a write-protected file, another user's entry with
// `refuse_foreign`, a directory, a replacement the folder will not allow) come back here, so that
// a command can refuse before it sends a request whose answer it could then not keep. The
// destination can still change before it is opened, where the same gate runs again.
std::expected<void, ReplaceError> check_destination(const std::filesystem::path& target,
                                                    const ReplaceOptions& options);

// The folder a command will write its files into, as the gate looks at it: not another user's
// entry in a sticky, world-writable directory (a link there is not followed, nor a folder of
// theirs written into), and a folder when something is there (else ENOTDIR, `path` naming it).
// Nothing there (nor at a folder on the way) is fine: the folder is to be made.
std::expected<void, ReplaceError> check_folder(const std::filesystem::path& folder);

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
  static std::expected<StreamedFile, ReplaceError> open(const std::filesystem::path& target,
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
  // Closes the file and removes the temporary; the registration ends only with the object.
  void discard() noexcept;
  // Syncs and closes the temporary (or closes an in-place destination).
  std::expected<void, ReplaceError> finish_writing();

  int fd_ = -1;
  bool in_place_ = false;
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
