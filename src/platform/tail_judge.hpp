// The judgement of what follows a log frame whose stated length runs past the end of the file: a
// torn tail (which may be cut) or damage (which must not be). Its contract with each log (what the
// log takes for a record, and what checking one may cost) and the rule it applies are here;
// `FileReader` (`frame.hpp`) calls it, and tests and fuzz targets call it directly, on a file or
// on bytes in memory.
//
// The rule, for a frame at `from` whose stated length runs past the end of the input:
//   - when the bytes from its payload's start to the end match its checksum, the length field is
//     damaged (`LengthDamaged`);
//   - when at some offset after `from` a frame verifies (whole, its checksum matches and its
//     payload is a record of the log) and the log goes on from it frame by frame, each verifying,
//     to the end of the input or to a second verifying frame, the log is damaged (`Damaged`). A
//     single record-shaped run of bytes inside a torn payload does not count;
//   - otherwise the tail is torn (`Torn`), and may be cut.
// Telling costs work, counted against a budget proportional to the bytes judged; a judgement that
// would pass it stops and answers `NotJudged`, which the logs handle like damage. Only frames whose
// checksum matches are charged beyond the reads, so only a tail holding such frames can be left
// unjudged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "platform/io_error.hpp"
#include "platform/record_walk.hpp"

namespace quorvex::platform::frame {

// How many of a payload's first bytes `RecordCheck::may_begin` is shown.
inline constexpr size_t kHeadBytes = 4;

// What the first bytes of a payload show about it being a record.
enum class Reading : uint8_t {
  Record,     // they decode as a record (bytes after it are not examined)
  NotRecord,  // one of them cannot belong to a record, whatever follows
  NeedMore,   // they may begin a record; only more of the payload can tell
};

// What a log takes for one of its records, for judging the bytes behind a frame that runs past
// the end of the file. `may_begin` is a cheap test of a payload's first bytes (`kHeadBytes` of
// them, fewer when the payload is shorter; never empty), tried at every offset whose stated
// length fits before anything else; it must not refuse the head of a record (null: any head).
// `read` is shown the first bytes of a payload whose checksum matched — all of it when `whole` —
// and is shown more only while it answers `NeedMore`, so that a payload is refused at the first
// byte that cannot belong to a record rather than read whole first. It must answer `NotRecord`
// only when no payload beginning with `bytes` is a record (a decoder that reads from the front and
// fails for a reason other than running out of bytes), and `Record` on a prefix only when the
// whole payload would be one too. It is also asked once about the empty payload. It charges
// `meter` for what it does and keeps nothing of what it decoded, so that its memory does not grow
// with the payload: the judgement's own bounds hold whatever the check is shown.
struct RecordCheck {
  bool (*may_begin)(std::span<const uint8_t> head) = nullptr;
  std::function<Reading(std::span<const uint8_t> bytes, bool whole, CheckMeter& meter)> read;
};

}  // namespace quorvex::platform::frame

namespace quorvex::platform::frame::detail {

// What the bytes from a frame whose stated length runs past the end show.
enum class Tail {
  Torn,           // a torn tail: may be cut
  LengthDamaged,  // the bytes after its header, to the end, match its checksum
  Damaged,        // valid frames follow, from `later`
  NotJudged,      // telling would cost more than the budget
};
struct TailVerdict {
  Tail tail = Tail::Torn;
  uint64_t later = 0;
  uint64_t work = 0;     // what the judgement did, in the units of `tail_budget`
  uint64_t budget = 0;   // `tail_budget` of the judged bytes; `work` never passes it
  uint64_t matched = 0;  // the frames after the torn one whose checksum matched
};

// The judgement's work budget for `bytes` judged (from the torn frame to the end of the input):
// `kBudgetPerByte` units a byte plus `kBudgetBase`. A unit is about the time it takes to read a
// byte and scan it once, so a judgement never takes much more than three times what the reads of
// an honest tail take. Reading the bytes is charged (twice a byte, and a fixed charge per read),
// and so is every frame whose checksum matched: a fixed charge per check, the bytes fetched for
// the record check, and what the record check charges for decoding them (`CheckMeter`); nothing
// else is. An offset whose checksum does not match is not charged: it costs a bounded constant,
// never a read. So a tail that holds no frame whose checksum matches is always judged, whatever its
// bytes and size, and only bytes dense with checksum-valid frames can meet the budget.
inline constexpr uint64_t kBudgetPerByte = 6;
inline constexpr uint64_t kBudgetBase = uint64_t{1} << 20;
inline constexpr uint64_t tail_budget(uint64_t bytes) {
  return kBudgetPerByte * bytes + kBudgetBase;
}

// The bytes the judgement reads at a time (and, with a margin, holds).
inline constexpr size_t kWindow = size_t{1} << 20;

// The most of a payload a record check is shown at once, for `bytes` judged: a sixteenth of them,
// and never less than `kMinLook`. A check that cannot tell from that many answers `NotJudged`, so
// that the judgement's memory stays a fraction of the bytes judged; reached only by a frame whose
// checksum matched and whose record check reads on for megabytes without an answer.
inline constexpr size_t kMinLook = size_t{4} << 20;
inline constexpr uint64_t look_limit(uint64_t bytes) {
  return bytes / 16 > kMinLook ? bytes / 16 : kMinLook;
}

// The most a judgement of `bytes` (from the torn frame to the end) can charge when no frame after
// the torn one has a checksum that matches: its reads. Always well inside `tail_budget(bytes)`.
uint64_t read_charge(uint64_t bytes, size_t window = kWindow);

// Reads up to `out.size()` bytes at `offset`; fewer only at the end of the input.
using ReadAt = std::function<std::expected<size_t, IoError>(uint64_t, std::span<uint8_t>)>;

// Judges the frame at `from` (its header whole, its stated length past `size`, the end of the
// input) by the rule above, within `budget` units of work (`tail_budget(size - from)`
// unless given: tests and fuzz targets try smaller ones to reach the stop). An input that turns
// out shorter than `size` is `Torn`: the cut that follows refuses a file whose length changed.
//
// How: two passes over the bytes after the frame, a window (`kWindow`) at a time. The first keeps
// the checksum of every 32-byte block from `from`, and, for each offset whose stated length fits
// and whose payload may begin a record, notes the block where that payload ends when the window
// does not hold it; the bytes of the noted blocks are kept when the pass reaches them (memory: an
// eighth of the bytes judged, plus 32 bytes a noted block). Where many candidates of a window
// state one of a few lengths, as bytes with a period do, the stretches where their payloads end
// are read again with the window in the second pass instead (at most two windows' worth), and
// their blocks are not kept. The second tries every offset again:
// the checksum of its payload follows from two prefixes, each a block's checksum and at most 31
// bytes from the window or a kept block, so no offset reads anything. Only a frame whose checksum
// matched is shown to the record check (a few bytes first, more only while it cannot tell, at most
// `look_limit`) and has the frame after it checked, reading exactly the bytes those need. `read`
// and `check` are borrowed for the call.
std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check);
std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check, uint64_t budget);
TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check);
TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check,
                       uint64_t budget);
// With windows of `window` bytes (rounded down to a multiple of 32, at least 32) instead of
// `kWindow`: what the judgement says does not depend on it, which tests and fuzz targets check on
// small inputs.
std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check, uint64_t budget,
                                               size_t window);
TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check,
                       uint64_t budget, size_t window);

}  // namespace quorvex::platform::frame::detail
