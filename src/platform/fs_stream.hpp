// The one way this program writes a file, whole or as bytes arrive (a download, a query answer,
// a settings file, the install's copy of the program). A regular file (or a path where nothing is
// yet) is written to a short temporary file beside it and renamed into place only by `commit`, so
// an interrupted or failed write never replaces a good earlier file with a truncated one and
// leaves nothing behind, not even when a terminating signal ends the program mid-write (see
// platform/signal_cleanup). After the rename the write has happened: a directory that cannot be
// synced is reported as such (`Committed`), never as a failed write.
//
// A destination the user named (`ReplaceOptions::in_place_forms`) is written in place when it is
// anything else, as a plain write to the path would be: a FIFO, a socket, a terminal or another
// device; one of this process's descriptors (/dev/stdout, /dev/stderr, /dev/fd/N), written
// through the descriptor itself, so that a shell's `>>` still appends; and the regular file that
// is this process's standard output, however it is named, for the same reason.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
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

// At the start of the program, before anything opens a file or a socket: a standard descriptor
// (0, 1 or 2) that is closed is held on /dev/null, opened so that it still cannot be used (reads
// of 0 and writes to 1 and 2 fail with EBADF, as on a closed descriptor), so that no later file or
// socket can take its number and receive what was meant for standard output.
void hold_closed_standard_descriptors();

// True when `fd` (0, 1 or 2) was closed when the program started.
bool standard_descriptor_was_closed(int fd);

class StreamedFile {
 public:
  // Opens the destination. A symbolic link is followed as `options.through_link` says; the
  // temporary is made in the directory of the file to replace, registered for removal on a
  // terminating signal, close-on-exec. A destination that is one of the standard descriptors
  // while it was closed at start fails ("standard output is closed", EBADF).
  static std::expected<StreamedFile, ReplaceError> open(const std::filesystem::path& target,
                                                        const ReplaceOptions& options);
  // A destination the user named: in place for the forms above, else replaced, through links.
  static std::expected<StreamedFile, IoError> open(const std::filesystem::path& target);

  StreamedFile(StreamedFile&& other) noexcept;
  StreamedFile& operator=(StreamedFile&&) = delete;
  StreamedFile(const StreamedFile&) = delete;
  // Without a successful `commit`, the temporary file is removed and the target left as it was.
  ~StreamedFile();

  // Writes through `write_all` (its fault hooks reach every writer).
  std::expected<void, IoError> write(std::string_view bytes);
  // For an in-place destination, closes it. Otherwise syncs the temporary, opens the directory,
  // renames the temporary over the target and syncs the directory. A failure before the rename
  // removes the temporary; after it, the write has happened (see `Committed`).
  std::expected<Committed, ReplaceError> commit();

  // The file that will be replaced (links followed as asked), or the path given when in place.
  const std::filesystem::path& target() const { return target_; }
  // The temporary file being written; empty when in place.
  const std::filesystem::path& temporary() const { return temp_; }

  // Commits `files` together: each temporary synced first, then every rename with the
  // terminating signals held across them (so a signal cannot fall between two renames), then one
  // sync per directory. Files are renamed in the order given; should a rename fail, the earlier
  // ones stay done and the later ones are discarded.
  static std::expected<Committed, ReplaceError> commit_together(
      std::span<StreamedFile* const> files);

 private:
  StreamedFile() = default;
  void discard() noexcept;
  // Syncs and closes the temporary (or closes an in-place destination).
  std::expected<void, ReplaceError> finish_writing();

  int fd_ = -1;
  bool in_place_ = false;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  // Removes `temp_` should the program be interrupted before `commit` or `discard`.
  RemoveOnTermination on_interrupt_;
};

}  // namespace quorvex::platform::fs
