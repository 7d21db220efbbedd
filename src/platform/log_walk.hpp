// The one walk over a write-ahead log's frames, shared by the record log and the column log: every
// frame verified as the walk goes (checksum, then the log's own decoding), damage refused, and a
// torn tail cut only while the file is still the one that was read. What differs between the logs
// (what a record is, what it means) stays with each log.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/frame.hpp"
#include "platform/io_error.hpp"
#include "platform/log_access.hpp"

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

// Ends the replay of the log open at `fd`, walked up to `file_size` and found whole up to
// `good_offset`. With `LogAccess::kWrite` (the log open read-write) it cuts what follows (a torn
// tail; nothing when the log ended there), and only while the file still has the length
// `file_size` (`frame::cut_torn_tail`). With `LogAccess::kRead` it cuts nothing, and checks only
// that the length is still `file_size`. A log that changed meanwhile is `log_changed_while_read`,
// with nothing cut: the command must stop before it appends anything either. Returns whether a
// tail was cut (`kWrite`) or would be cut by a writing open (`kRead`).
std::expected<bool, IoError> settle_log_tail(int fd, uint64_t file_size, uint64_t good_offset,
                                             LogAccess access = LogAccess::kWrite);

// The warning of a reading open that left a torn tail as it is, at level warn under `target`:
// "{log} has torn tail; not truncating: this command only reads, and a command that writes would
// truncate it", with the fields `path` (`shown_path`), `good_offset` (where a writing open would
// cut) and `len` (the log's length, which it keeps).
void warn_tail_left(std::string_view target, std::string_view log, std::string shown_path,
                    uint64_t good_offset, uint64_t len);

}  // namespace quorvex::platform
