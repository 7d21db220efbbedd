// Temporary files that must not outlive an interrupted program. A path registered here is removed
// when SIGINT or SIGTERM ends the process, which then ends exactly as that signal would have ended
// it (its default action, so the caller sees the usual status). SIGKILL cannot be caught; a
// temporary file it leaves keeps its hidden name.
#pragma once

#include <signal.h>

#include <filesystem>

namespace quorvex::platform {

// Holds SIGINT and SIGTERM back in the calling thread while it lives, so that creating a file and
// registering it are one step as far as those signals go; a signal that arrives meanwhile is
// delivered when the holder ends.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// While it lives, SIGINT or SIGTERM first removes the registered path and then re-raises the
// signal with its default action. The handler only unlinks paths copied beforehand and re-raises
// (async-signal-safe work). It is installed with the first live registration and the previous
// dispositions come back after the last one ends; a signal whose disposition is not the default
// (ignored, say, under nohup) is left alone.
//
// Registrations are made and ended by one thread (the command's). A path that cannot be
// registered (longer than PATH_MAX, or more than a few at once) is left to the owner's ordinary
// clean-up.
class RemoveOnTermination {
 public:
  // Registers nothing.
  RemoveOnTermination() = default;
  // Registers `path`, made absolute, so that a later change of directory does not matter.
  explicit RemoveOnTermination(const std::filesystem::path& path);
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

}  // namespace quorvex::platform
