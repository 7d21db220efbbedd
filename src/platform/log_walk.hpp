// The one walk over a write-ahead log's frames, shared by the record log and the column log: every
// frame verified as the walk goes (checksum, then the log's own decoding), damage refused, and a
// torn tail cut only while the file is still the one that was read. What differs between the logs
// (what a record is, what it means) stays with each log.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/frame.hpp"
#include "platform/io_error.hpp"

namespace quorvex::platform {

// Why a walk over a log stopped before its end.
struct LogWalkError {
  enum class Kind : uint8_t {
    kIo,      // reading, measuring or cutting the file failed, or it changed while read (`io`)
    kDamage,  // damage, not a torn tail: nothing may be cut or appended (`detail`)
  };
  Kind kind = Kind::kIo;
  IoError io = IoError::from_errno(0);
  std::string detail;
  // `kDamage` only: the tail was not judged (`frame::Status::NotJudged`), and `detail` is
  // `frame::not_judged_detail`, a text that stands on its own after "{log} at {path}: ".
  bool not_judged = false;
};

// How a walk that found no damage ended.
struct LogWalkEnd {
  frame::Status status = frame::Status::End;  // End, TornHeader or TornPayload
  // The end of the last whole, verified frame: where a torn tail is cut.
  uint64_t good_offset = 0;
};

// Handed each whole frame whose checksum matched (the step and its payload are valid during the
// call only). Returns the decoder's message for a payload that is not a record of the log.
using LogFrameFn = std::function<std::expected<void, std::string>(const frame::Step&)>;

// Walks the log open at `fd` from its start up to `file_size` (its length when measured), judging
// a frame that runs past the end with `check` (see `frame::FileReader`), and hands each frame to
// `on_frame`. Stops at the end of the log or at a torn tail; refuses damage, that is every step of
// the reader other than a frame, the end or a torn tail (`frame::damage_detail`; a tail not judged
// is marked `not_judged`), and a frame that
// `on_frame` refuses ("decode failed at offset N: <its message>"). Records handed over before an
// error stay with the caller. Reads only; `fd` and `check` are borrowed for the call.
std::expected<LogWalkEnd, LogWalkError> walk_log(int fd, uint64_t file_size,
                                                 const frame::RecordCheck* check,
                                                 const LogFrameFn& on_frame);

// The error of a log whose length is no longer `file_size`, the one measured before it was read
// (another program, such as a running server, is writing it); one text for every log.
IoError log_changed_while_read();

// Ends the replay of the log open read-write at `fd`, walked up to `file_size` and found whole up
// to `good_offset`: cuts what follows (a torn tail; nothing when the log ended there), and only
// while the file still has the length `file_size` (`frame::cut_torn_tail`). A log that changed
// meanwhile is `log_changed_while_read`, with nothing cut: the command must stop before it
// appends anything either. Returns whether a tail was cut.
std::expected<bool, IoError> settle_log_tail(int fd, uint64_t file_size, uint64_t good_offset);

}  // namespace quorvex::platform
