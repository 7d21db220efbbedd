// A file named by the user that receives bytes as they arrive (a download, a query answer). A
// regular file of its own (or a path where nothing is yet) is written to a temporary file beside
// it and renamed into place only by `commit`, so an interrupted transfer never replaces a good
// earlier file with a truncated one and leaves nothing behind, not even when a terminating signal
// ends the program mid-transfer (see platform/signal_cleanup).
//
// Everything else is written in place, as a plain write to the path would be: a FIFO, a socket, a
// terminal or another device; one of this process's descriptors (/dev/stdout, /dev/stderr,
// /dev/fd/N), written through the descriptor itself, so that a shell's `>>` still appends; and
// the regular file that is this process's standard output, however it is named, for the same
// reason.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/io_error.hpp"
#include "platform/signal_cleanup.hpp"

namespace quorvex::platform::fs {

// Everything `fd` yields until its end.
std::expected<std::string, IoError> read_to_end(int fd);

// The whole content of a file the user named (any readable file, a FIFO included), read to its
// end.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

class StreamedFile {
 public:
  // Opens the destination. The committed file gets the replaced file's permission bits, or
  // 0666 less the process mask when it is new. A symbolic link stays a link: the file it leads
  // to is replaced, or created when the link dangles (in the directory the link points into).
  // The temporary's name is the target's name hidden and suffixed, shortened when it would not
  // fit the directory's name limit.
  static std::expected<StreamedFile, IoError> open(const std::filesystem::path& target);

  StreamedFile(StreamedFile&& other) noexcept;
  StreamedFile& operator=(StreamedFile&&) = delete;
  StreamedFile(const StreamedFile&) = delete;
  // Without a successful `commit`, the temporary file is removed and the target left as it was.
  ~StreamedFile();

  std::expected<void, IoError> write(std::string_view bytes);
  // Syncs, sets the mode and renames the temporary file over the target (then syncs the
  // directory); for an in-place destination, closes it.
  std::expected<void, IoError> commit();

 private:
  StreamedFile() = default;
  void discard() noexcept;

  int fd_ = -1;
  bool in_place_ = false;
  mode_t mode_ = 0;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  // Removes `temp_` should the program be interrupted before `commit` or `discard`.
  RemoveOnTermination on_interrupt_;
};

}  // namespace quorvex::platform::fs
