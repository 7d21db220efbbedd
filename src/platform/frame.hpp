// The log frame shared by the write-ahead logs: a u32 little-endian payload length, a u32
// little-endian CRC-32 of the payload (`crc.hpp`), then the payload: its writers and readers. One
// rule tells a torn tail (cut) from damage (refused), the same for every log, in time linear in the
// log's size (`tail_judge.hpp`).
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

namespace quorvex::platform::frame {

inline constexpr size_t kHeaderSize = 8;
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
// whole payload would be one too. It is also asked once about the empty payload.
struct RecordCheck {
  bool (*may_begin)(std::span<const uint8_t> head) = nullptr;
  std::function<Reading(std::span<const uint8_t> bytes, bool whole)> read;
};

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
// With `check`, a stated length that runs past the end of the file is judged before it is called
// a torn tail (without, it is reported as `TornPayload` as it is):
//   - when the bytes from the payload's start to the end of the file match the frame's checksum,
//     the length field is damaged (`LengthDamaged`);
//   - when at some offset after the frame's start a frame verifies (whole, checksum, `check`) and
//     the log goes on from it frame by frame, each verifying, to the end of the file or to a
//     second verifying frame, the log is damaged (`Damaged`). A single record-shaped run of bytes
//     inside a torn payload does not count.
// Otherwise the step is a torn tail. The judgement (`detail::judge_tail`) reads the bytes after the
// frame twice; an offset whose checksum does not match costs a bounded constant and no read, and a
// sound log costs nothing more than its read. It counts its work (the bytes it reads, and for each
// frame whose checksum matched a fixed charge and the bytes shown to `check`) against a budget
// proportional to the bytes judged, and stops before passing it: the step is then `NotJudged`,
// which only a tail holding frames whose checksum matches can reach. Whatever the reader returns
// after a step other than `Frame`, its caller stops there.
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
