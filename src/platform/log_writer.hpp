// The appending end of a write-ahead log, shared by the record log and the column log: frames go
// at the end of the file, and the bytes of a failed write or sync are taken back so that the log
// holds exactly what it held before, or the writer says it cannot tell and refuses to go on.
#pragma once

#include <atomic>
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
// piece it writes, the log must end where that piece put it. Appends and syncs must be serialised
// by the caller (each log holds its own writer lock around them, together with the bookkeeping of
// its own that they change); `end` may be read from any thread. Not copyable.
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
  // piece stays valid until the next call.
  using PieceFn = std::function<std::span<const uint8_t>()>;

  // Writes the pieces `next` gives at the end of the log, one after another; no sync. Returns the
  // offset at which the first piece starts. When a write fails after some bytes reached the file,
  // they are cut back off, but only while the file ends where they do (nothing another process
  // appended is cut); when they cannot be, the error says so and every later append and sync is
  // refused. After each piece the log must end where this writer's bytes end, at the offset the
  // append started plus what it wrote so far: otherwise another program wrote to the log while the
  // frame was being written, and its bytes may lie inside the frame. That stops the append at once
  // with an error naming the frame's offset; nothing is cut (the other program's bytes are in the
  // way), `in_doubt` becomes true and every later append and sync is refused.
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
  IoError refused() const;
  // Checks, after a piece, that the log ends at `expected`, where this append's bytes so far end
  // (the append started at `base`).
  std::expected<void, IoError> check_own_end(uint64_t base, uint64_t expected);

  int fd_;
  std::string unit_;
  bool failed_ = false;
  bool in_doubt_ = false;
  // The log's length after the last successful sync (at open: its length then).
  uint64_t synced_;
  std::atomic<uint64_t> end_;
};

#ifdef QX_TEST_HOOKS
// Test hook, compiled into test builds only: when set, runs after each piece `LogWriter::append`
// has written and before the check that the log ends there, with the log's descriptor and the
// piece's index (0 for the first): a test appends through a descriptor of its own there, as
// another program would. Tests set and clear it while no append runs.
inline std::function<void(int fd, size_t piece)> after_log_piece_for_test;
#endif

}  // namespace quorvex::platform
