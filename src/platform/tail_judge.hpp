// The judgement of what follows a log frame whose stated length runs past the end of the file: a
// torn tail (which may be cut) or damage (which must not be). `FileReader` calls it; tests and fuzz
// targets call it directly, on a file or on bytes in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "platform/frame.hpp"
#include "platform/io_error.hpp"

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
// and so is every frame whose checksum matched (a fixed charge per check, and the bytes shown to
// the record check); nothing else is. An offset whose checksum does not match is not charged: it
// costs a bounded constant, never a read. So a tail that holds no frame whose checksum matches is
// always judged, whatever its bytes and size, and only bytes dense with checksum-valid frames can
// meet the budget.
inline constexpr uint64_t kBudgetPerByte = 6;
inline constexpr uint64_t kBudgetBase = uint64_t{1} << 20;
inline constexpr uint64_t tail_budget(uint64_t bytes) {
  return kBudgetPerByte * bytes + kBudgetBase;
}

// The bytes the judgement reads at a time (and, with a margin, holds).
inline constexpr size_t kWindow = size_t{1} << 20;

// The most a judgement of `bytes` (from the torn frame to the end) can charge when no frame after
// the torn one has a checksum that matches: its reads. Always well inside `tail_budget(bytes)`.
uint64_t read_charge(uint64_t bytes, size_t window = kWindow);

// Reads up to `out.size()` bytes at `offset`; fewer only at the end of the input.
using ReadAt = std::function<std::expected<size_t, IoError>(uint64_t, std::span<uint8_t>)>;

// Judges the frame at `from` (its header whole, its stated length past `size`, the end of the
// input) as `FileReader` describes, within `budget` units of work (`tail_budget(size - from)`
// unless given: tests and fuzz targets try smaller ones to reach the stop). An input that turns
// out shorter than `size` is `Torn`: the cut that follows refuses a file whose length changed.
//
// How: two passes over the bytes after the frame, a window (`kWindow`) at a time. The first keeps
// the checksum of every 32-byte block from `from`, and, for each offset whose stated length fits
// and whose payload may begin a record, notes the block where that payload ends when the window
// does not hold it; the bytes of the noted blocks are kept when the pass reaches them (memory: an
// eighth of the bytes judged, plus 32 bytes a noted block). The second tries every offset again:
// the checksum of its payload follows from two prefixes, each a block's checksum and at most 31
// bytes from the window or a kept block, so no offset reads anything. Only a frame whose checksum
// matched is shown to the record check (a few bytes first, more only while it cannot tell) and has
// the frame after it checked, reading exactly the bytes those need. `read` and `check` are borrowed
// for the call.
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
