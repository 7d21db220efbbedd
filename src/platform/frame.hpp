// The log frame shared by the write-ahead logs: a u32 little-endian payload length, a u32
// little-endian CRC-32 of the payload (`crc.hpp`), then the payload: its writers and its reader.
// One rule tells a torn tail (cut) from damage (refused), the same for every log, in time linear
// in the log's size; the rule and what a log gives it (`RecordCheck`) are in `tail_judge.hpp`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/crc.hpp"
#include "platform/io_error.hpp"
#include "platform/tail_judge.hpp"

namespace quorvex::platform::frame {

inline constexpr size_t kHeaderSize = 8;

// The little-endian u32 at `p` (4 bytes), as frame heads hold their length and checksum.
inline uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The largest payload a frame can state; 4 GiB or more is refused.
inline constexpr uint64_t kMaxPayload = 0xFFFFFFFFull;

// The one writer of a frame head: fills the `kHeaderSize` bytes at `head` with the payload's
// length and checksum. Returns false, writing nothing, for a payload of 4 GiB or more.
bool write_head(uint8_t* head, uint64_t payload_size, uint32_t crc);

// Appends header and payload to `out` as one frame. Returns false, appending nothing, when the
// payload is 4 GiB or larger.
bool append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload);

// Completes a frame built in place: `frame` holds `kHeaderSize` bytes of room followed by the
// payload, and the room is filled with the payload's length and checksum, so a large payload is
// never copied into a frame of its own. Returns false, changing nothing, when `frame` is shorter
// than a header or its payload is 4 GiB or larger.
bool seal_frame(std::span<uint8_t> frame);

struct Header {
  uint32_t length;
  uint32_t crc;
};
Header decode_header(const uint8_t* eight_bytes);

enum class Status {
  Frame,        // a whole frame whose checksum matched; `payload` holds it
  End,          // the input ends exactly after the last frame
  TornHeader,   // 1 to 7 bytes after the last frame: a torn tail
  TornPayload,  // a whole header whose stated length runs past the end: a torn tail
  CrcMismatch,  // a whole frame whose checksum differs (`stored_crc`, `computed_crc`): damage
  // A stated length that runs past the end while the bytes after the header, to the end of the
  // file, match the checksum: the length is what was damaged.
  LengthDamaged,
  // A stated length that runs past the end with valid frames after it (`later`): damage.
  Damaged,
  // A stated length that runs past the end, the bytes after it holding so many frames whose
  // checksum matches that judging them would pass the judgement's work budget: handled as damage,
  // with a message of its own (`not_judged_detail`).
  NotJudged,
};

// What one step of a reader found. `offset` is where the frame (or the tail) starts, which is
// also the good offset: the end of the last frame read whole and verified.
struct Step {
  Status status = Status::End;
  uint64_t offset = 0;
  uint32_t length = 0;  // the stated payload length, once a whole header was read
  uint32_t stored_crc = 0;
  uint32_t computed_crc = 0;  // `CrcMismatch` only
  uint64_t later = 0;         // `Damaged` only: where the valid frames begin
  // Valid until the next call of `next` on the reader that returned it.
  std::span<const uint8_t> payload;
};

// The corruption detail of a step that is damage (`CrcMismatch`, `LengthDamaged`, `Damaged`):
// "crc mismatch at offset {}: expected {:08x}, got {:08x}" for the first, a text naming the length
// and what proves it wrong for the others. For `NotJudged`, `not_judged_detail`. Empty for any
// other step.
std::string damage_detail(const Step& step);

// What a log says of a `NotJudged` step after "{log} at {path}: ", not under a word of damage
// since the tail was not judged: the torn frame, why it was not judged, that nothing was cut, and
// what the operator can do next.
std::string not_judged_detail(const Step& step);

// Reads frames from an open file, from offset 0 up to `file_size` (its length when the read
// began), through a buffer of its own. The descriptor is borrowed and must stay open while the
// reader is used; `check`, when given, too. A stated length is trusted for allocation only after
// it has been checked against the bytes the file still holds. Not copyable.
//
// With `check`, a stated length that runs past the end of the file is judged by the rule of
// `tail_judge.hpp` before it is called a torn tail (without, it is reported as `TornPayload` as it
// is): `LengthDamaged`, `Damaged` or `NotJudged` instead where the rule says so. The judgement
// (`detail::judge_tail`) reads the bytes after the frame twice; an offset whose checksum does not
// match costs a bounded constant and no read, and a sound log costs nothing more than its read.
// Whatever the reader returns after a step other than `Frame`, its caller stops there.
class FileReader {
 public:
  FileReader(int fd, uint64_t file_size, const RecordCheck* check = nullptr);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::expected<Step, IoError> next();
  uint64_t good_offset() const { return good_; }

 private:
  // Makes up to `n` bytes from the good offset available in the buffer; returns how many are.
  std::expected<size_t, IoError> fill(size_t n);
  // Turns a torn payload into `LengthDamaged`, `Damaged` or `NotJudged` when the bytes after it
  // say so.
  std::expected<Step, IoError> judged(Step step);

  int fd_;
  uint64_t file_size_;
  const RecordCheck* check_;
  uint64_t good_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t buf_offset_ = 0;  // file offset of buf_[0]
  size_t buf_len_ = 0;       // valid bytes in buf_
};

enum class TailCut {
  Cut,          // the file was cut at the good offset and the cut flushed
  NothingLeft,  // the file already ends at the good offset
  FileChanged,  // the length differs from the one scanned: another process is writing; nothing cut
};

// Cuts a torn tail off the log open read-write at `fd`: only a regular file (anything else is
// refused with "not a regular file", EINVAL, and left alone), only through the descriptor that
// was opened and measured, and only when the file's length is still `scanned_size` (checked
// immediately before the cut), since a longer file means that another process is appending and its
// synced frames must not be erased. After a cut the file position is moved to the new end and the
// file flushed to stable storage.
std::expected<TailCut, IoError> cut_torn_tail(int fd, uint64_t good_offset, uint64_t scanned_size);

#ifdef QX_TEST_HOOKS
// Test hook, compiled into test builds only: when set, runs between the scan of a log and the
// length check of `cut_torn_tail`. Tests set and clear it on one thread.
inline std::function<void()> before_tail_cut_for_test;
#endif

}  // namespace quorvex::platform::frame
