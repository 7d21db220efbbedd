// Temporary files that must not outlive an interrupted program. A file registered here (a name in
// a folder held open) is removed when SIGINT, SIGTERM, SIGHUP (the terminal closed, the SSH
// session dropped) or SIGQUIT ends the process, which then ends exactly as that signal would have
// ended it (its default action, so the caller sees the usual status). SIGKILL cannot be caught; a
// temporary file it leaves keeps its hidden name.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::platform {

// Called once at the start of the program. A write that crosses the file-size limit (`ulimit -f`)
// then fails with EFBIG instead of ending the process by SIGXFSZ, whose default action would leave
// the temporary file of a replacement behind: the write's ordinary error path removes it and says
// what failed. Child processes still start with the default action (platform/process gives every
// ignored signal its default back).
void ignore_file_size_signal();

// Holds those signals back for the whole process while it lives, so that creating a file and
// registering it are one step as far as they go; a signal that arrives meanwhile takes effect
// when the holder ends. The holder is made in the thread that makes the registrations.
//
// A signal sent to the process may land on any thread that does not block it (libcurl's resolver
// thread, say), and blocking them in one thread does not stop that. So the holder first installs
// the clean-up handler, whose copy in any other thread only hands the signal on to the
// registering thread, and then blocks the signals in this thread: whichever thread the kernel
// picks, the signal waits for this one.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// While it lives, one of those signals first removes the registered file and then re-raises the
// signal with its default action. The file is removed by its name in the folder it was made in
// (`unlinkat` on that folder's descriptor), never by a path looked up again: a folder on the way
// renamed or replaced meanwhile neither keeps the file nor leads the removal elsewhere. The
// handler only unlinks names copied beforehand, hands a signal on to another thread and re-raises
// (async-signal-safe work). It is installed with the first live registration (or holder) and the
// previous dispositions come back after the last one ends; a signal whose disposition is not the
// default (ignored, say, under nohup) is left alone.
//
// Registrations are made and ended by one thread (the command's). A file that cannot be
// registered (a name longer than NAME_MAX, no descriptor to be had, or more than a few at once) is
// left to the owner's ordinary clean-up.
class RemoveOnTermination {
 public:
  // Registers nothing.
  RemoveOnTermination() = default;
  // Registers the entry `name` (one name, no separator) of the folder open at `folder` (any
  // descriptor of it, O_PATH included). The registration holds a descriptor of that folder of its
  // own, closed only once the registration has ended, so the caller's may close at any time.
  RemoveOnTermination(int folder, std::string_view name);
  RemoveOnTermination(RemoveOnTermination&& other) noexcept;
  RemoveOnTermination& operator=(RemoveOnTermination&& other) noexcept;
  RemoveOnTermination(const RemoveOnTermination&) = delete;
  RemoveOnTermination& operator=(const RemoveOnTermination&) = delete;
  ~RemoveOnTermination() { release(); }

  // Ends the registration: call it once the file is renamed into place or removed.
  void release() noexcept;

 private:
  int slot_ = -1;
};

// While it lives, one of those signals also writes `line` to standard error (after removing the
// registered paths, before the signal ends the process): for a command that has had the server
// change or hand out something, so that being stopped still tells the user what the server holds.
// The line is prepared whole beforehand; the handler only writes it. One notice at a time: a newer
// one takes the older's place. Made and ended by the registering thread.
class NoticeOnTermination {
 public:
  // Notices nothing.
  NoticeOnTermination() = default;
  explicit NoticeOnTermination(std::string line);
  // Prepares every line of `lines` (at least one) and notices the first; `show` switches to
  // another later, for a command whose state changes while it may be stopped.
  explicit NoticeOnTermination(std::vector<std::string> lines);
  NoticeOnTermination(NoticeOnTermination&& other) noexcept;
  NoticeOnTermination& operator=(NoticeOnTermination&& other) noexcept;
  NoticeOnTermination(const NoticeOnTermination&) = delete;
  NoticeOnTermination& operator=(const NoticeOnTermination&) = delete;
  ~NoticeOnTermination() { release(); }

  // Makes line `which` of those prepared the one a signal writes from now on (while no newer
  // notice has taken this one's place). Allocates nothing.
  void show(std::size_t which) noexcept;

  // Ends the notice: a signal from now on writes nothing of it.
  void release() noexcept;

 private:
  // Owned; the addresses of its lines are what the handler reads, so they do not move with the
  // object.
  std::vector<std::string>* lines_ = nullptr;
  // The line of `lines_` noticed now.
  const std::string* shown_ = nullptr;
};

// Writes `text` to standard error whole, unless writing fails. Async-signal-safe; allocates
// nothing.
void write_to_stderr(std::string_view text) noexcept;

// Removes every file registered now, as a clean-up signal would, for a process that is about to
// end without one (platform/startup.hpp). Async-signal-safe; allocates nothing.
void remove_registered_paths() noexcept;

}  // namespace quorvex::platform
