// The appending end of a write-ahead log, shared by the record log and the column log: frames go
// at the end of the file, and the bytes of a failed write or sync are taken back so that the log
// holds exactly what it held before, or the writer says it cannot tell and refuses to go on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace quorvex::platform {

// The writer of one open log file. Owns its descriptor (opened with O_APPEND) and closes it when
// it goes away. It takes itself for the log's only writer and checks that it is: after every
// write it makes, the bytes must have landed right after its earlier ones and the log must end
// there. Appends and syncs must be serialised by the caller (each log holds its own writer lock
// around them, together with the bookkeeping of its own that they change); `end` may be read from
// any thread. Not copyable.
class LogWriter {
 public:
  // `fd` is the log's descriptor, `length` the file's length now (where the next frame goes).
  // `unit` names what the log is made of in the errors of failed writes and syncs ("record",
  // "frame").
  LogWriter(int fd, uint64_t length, std::string_view unit);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // The pieces of one append: each call gives the next piece, an empty one after the last. A
  // piece stays valid until the next call. Together the pieces are one or more whole frames, the
  // first of them starting with the first piece.
  using PieceFn = std::function<std::span<const uint8_t>()>;

  // Writes the pieces `next` gives at the end of the log, one after another; no sync. Returns the
  // offset at which the first piece starts. When a write fails after some bytes reached the file,
  // they are cut back off, but only while the file ends where they do (nothing another process
  // appended is cut); when they cannot be, the error says so and every later append and sync is
  // refused.
  //
  // After each write the bytes must have landed where this writer's bytes so far end (at the
  // offset the append started, for the first) and the log must end right after them: otherwise
  // another program writes to the log too. That stops the append at once; nothing is cut (the
  // other program's bytes may be in the way), `in_doubt` becomes true and every later append and
  // sync is refused. When the append was not finished, or another program's bytes landed between
  // two of its writes, the other program's bytes lie inside a frame that states a length running
  // past them; a later open could take them for part of a torn tail and cut them. So the head of
  // the append's first frame is rewritten in place, when it is still this writer's, to state an
  // empty payload whose checksum fails, and synced: a whole frame failing its checksum is damage,
  // which every later open refuses, cutting nothing, whatever is appended behind it. The error
  // names the frame's offset and says whether that was done.
  std::expected<uint64_t, IoError> append(const PieceFn& next);
  // As above, for one piece.
  std::expected<uint64_t, IoError> append(std::span<const uint8_t> bytes);

  // Forces everything appended to stable storage. A failed sync takes back what was appended since
  // the last successful one (under the rule of a failed append, the cut synced; `end` then goes
  // back too), so that the log holds what it held then, and the error says whether that worked.
  // Either way every later append and sync is refused.
  std::expected<void, IoError> sync();

  // Where the next append starts: the length at open plus every successful append, less what a
  // failed sync took back.
  uint64_t end() const { return end_.load(std::memory_order_acquire); }
  // True after a failed write or sync whose bytes could not be taken back: they may or may not be
  // in the log, and its next open may apply them.
  bool in_doubt() const { return in_doubt_; }
  int fd() const { return fd_; }

 private:
  struct Placement;

  IoError refused() const;
  // The error of an append that found another program's bytes beside its own, once the head of
  // its first frame was marked as damaged when `mark` says it must be.
  IoError stopped_by_another(const Placement& at, uint64_t base, uint64_t position, uint64_t length,
                             bool mark);
  // The sentence of an error that says whether the head of the frame at `at.start` now marks the
  // frame as damaged; rewrites it first.
  std::string mark_damaged(const Placement& at);

  int fd_;
  std::string unit_;
  bool failed_ = false;
  bool in_doubt_ = false;
  // The log's length after the last successful sync (at open: its length then).
  uint64_t synced_;
  std::atomic<uint64_t> end_;
};

#ifdef QX_TEST_HOOKS
// Test hooks, compiled into test builds only. Tests set and clear them while no append runs.
// Runs after each write `LogWriter::append` makes, once that write was found where it should be,
// with the log's descriptor and the write's index in the append (0 for the first; a piece takes
// one write unless `log_write_cap_for_test` splits it): a test appends through a descriptor of its
// own there, as another program would, so that the append's next write lands after those bytes.
inline std::function<void(int fd, size_t write)> after_log_write_for_test;
// When not 0, the most bytes one write of `LogWriter::append` passes, so that a piece goes out in
// several writes, as short writes would send it.
inline size_t log_write_cap_for_test = 0;
#endif

}  // namespace quorvex::platform
