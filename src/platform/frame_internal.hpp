// Parts of the log frame reader that only its tests and fuzz targets call directly: a reader over
// bytes in memory, and the judgement of what follows a frame whose stated length runs past the end.
// The logs reach both through `FileReader`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "platform/frame.hpp"
#include "platform/io_error.hpp"

namespace quorvex::platform::frame::detail {

// Reads frames from a byte span the caller keeps alive, judging nothing: a stated length past the
// end is `TornPayload`. After a step other than `Frame` every further step repeats it.
class SpanReader {
 public:
  explicit SpanReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Step next();
  uint64_t good_offset() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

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
  uint64_t work = 0;    // what the judgement did, in the units of `tail_budget`
  uint64_t budget = 0;  // `tail_budget` of the judged bytes; `work` never passes it
};

// The judgement's work budget for `bytes` judged (from the torn frame to the end of the input):
// `kBudgetPerByte` units a byte plus `kBudgetBase`. A unit is about a byte read or checksummed;
// reading the bytes twice and checksumming them once takes 3 a byte, so honest tails (text, binary
// records) stay well inside it, while bytes dense with frame-like patterns meet it.
inline constexpr uint64_t kBudgetPerByte = 16;
inline constexpr uint64_t kBudgetBase = uint64_t{1} << 20;
inline constexpr uint64_t tail_budget(uint64_t bytes) {
  return kBudgetPerByte * bytes + kBudgetBase;
}

// Reads up to `out.size()` bytes at `offset`; fewer only at the end of the input.
using ReadAt = std::function<std::expected<size_t, IoError>(uint64_t, std::span<uint8_t>)>;

// Judges the frame at `from` (its header whole, its stated length past `size`, the end of the
// input) as `FileReader` describes, within `budget` units of work (`tail_budget(size - from)`
// unless given: tests and fuzz targets try smaller ones to reach the stop). An input that turns
// out shorter than `size` is `Torn`: the cut that follows refuses a file whose length changed.
std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check);
std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check, uint64_t budget);
TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check);
TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check,
                       uint64_t budget);

}  // namespace quorvex::platform::frame::detail
