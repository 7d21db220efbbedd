/*
 * Replays a log in two steps. walk_log verifies frames one by one and returns where the last good
 * one ended; settle_log_tail then takes that offset, with the same file size, and cuts or merely
 * reports what follows. Damage ends the walk with an error instead of an offset, so the caller has
 * no place to cut at. No state is kept between the calls.
 */
#include "platform/log_walk.hpp"

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/log_file.hpp"

namespace quorvex::platform {

std::expected<LogWalkEnd, LogWalkError> walk_log(int fd, uint64_t file_size,
                                                 const frame::RecordCheck* check,
                                                 const LogFrameFn& on_frame) {
  frame::FileReader reader(fd, file_size, check);
  for (;;) {
    auto step = reader.next();
    if (!step) {
      return std::unexpected(
          LogWalkError{.kind = LogWalkError::Kind::kIo, .io = step.error(), .detail = {}});
    }
    switch (step->status) {
      case frame::Status::Frame:
        // A frame that does not decode is reported as damage, not as a torn tail, even when it is
        // the last one.
        if (auto ok = on_frame(*step); !ok) {
          return std::unexpected(LogWalkError{
              .kind = LogWalkError::Kind::kDamage,
              .io = IoError::from_errno(0),
              .detail = fmt::format("decode failed at offset {}: {}", step->offset, ok.error())});
        }
        continue;
      case frame::Status::End:
      case frame::Status::TornHeader:
      case frame::Status::TornPayload:
        return LogWalkEnd{step->status, step->offset};
      default:
        // Every other verdict of the reader is damage: refused, so that nothing is cut and
        // nothing is appended behind it.
        return std::unexpected(
            LogWalkError{.kind = LogWalkError::Kind::kDamage,
                         .io = IoError::from_errno(0),
                         .detail = frame::damage_detail(*step),
                         .not_judged = step->status == frame::Status::NotJudged});
    }
  }
}

IoError log_changed_while_read() {
  return IoError::custom(EAGAIN,
                         "the log changed while it was read: another program (a running server, "
                         "say) may be writing it; nothing was cut or appended");
}

std::expected<bool, IoError> settle_log_tail(int fd, uint64_t file_size, uint64_t good_offset,
                                             LogAccess access) {
  if (access == LogAccess::kRead) {
    auto now = file_length(fd);
    if (!now) return std::unexpected(now.error());
    if (*now != file_size) return std::unexpected(log_changed_while_read());
    // With file_size 100 and good_offset 80 this is true, as 20 bytes would go; with both at 100
    // it is false.
    return good_offset < file_size;
  }
  auto cut = frame::cut_torn_tail(fd, good_offset, file_size);
  if (!cut) return std::unexpected(cut.error());
  // A changed file arrives as a successful result, so it needs its own test: the last line would
  // turn it into false, the answer for a log with nothing to cut.
  if (*cut == frame::TailCut::FileChanged) return std::unexpected(log_changed_while_read());
  return *cut == frame::TailCut::Cut;
}

void warn_tail_left(std::string_view target, std::string_view log, std::string shown_path,
                    uint64_t good_offset, uint64_t len) {
  log::warn(target,
            fmt::format("{} has torn tail; not truncating: this command only reads, and a command "
                        "that writes would truncate it",
                        log),
            {{"path", std::move(shown_path)},
             {"good_offset", std::to_string(good_offset)},
             {"len", std::to_string(len)}});
}

}  // namespace quorvex::platform
