// The log frame shared by the write-ahead logs: a u32 little-endian payload length, a u32
// little-endian CRC-32 (zlib) of the payload, then the payload. Readers tell a torn tail (the
// file ends inside a frame) from corruption (a checksum that does not match).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/io_error.hpp"

namespace quorvex::platform::frame {

inline constexpr size_t kHeaderSize = 8;
// The largest payload a frame can state; 4 GiB or more is refused.
inline constexpr uint64_t kMaxPayload = 0xFFFFFFFFull;

// CRC-32 (IEEE 802.3, as zlib computes it) of `bytes`, optionally continuing from `crc`.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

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
  TornHeader,   // 1 to 7 bytes after the last frame
  TornPayload,  // a whole header whose stated length runs past the end of the input
  CrcMismatch,  // a whole frame whose checksum differs; `stored_crc`, `computed_crc`
  Damaged,      // a frame that does not verify, with a whole frame after it that does (see
                // `FileReader`); `damage` says how it failed, `later` where that frame starts
};

// What one step of a reader found. `offset` is where the frame (or the tail) starts, which is
// also the good offset: the end of the last frame read whole and verified.
struct Step {
  Status status = Status::End;
  uint64_t offset = 0;
  uint32_t stored_crc = 0;
  uint32_t computed_crc = 0;
  // `Damaged` only: what the frame at `offset` showed (`TornPayload` or `CrcMismatch`, with the
  // checksums of the latter) and the offset of a later frame that verifies.
  Status damage = Status::End;
  uint64_t later = 0;
  // Valid until the next call of `next` on the reader that returned it.
  std::span<const uint8_t> payload;
};

// Reads frames from a byte span the caller keeps alive. After a step other than `Frame` every
// further step repeats it.
class SpanReader {
 public:
  explicit SpanReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Step next();
  uint64_t good_offset() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// Accepts a payload whose checksum matched when it decodes as one of the log's records.
using RecordCheck = std::function<bool(std::span<const uint8_t>)>;

// Which frames that do not verify a judging `FileReader` looks past.
enum class Judge {
  // Only a stated length that runs past the end. For a replay, which refuses a checksum mismatch
  // whatever follows it, the search would change nothing there.
  Lengths,
  // A checksum mismatch as well: the healing walk keeps a damaged last frame but refuses damage.
  LengthsAndChecksums,
};

// Reads frames from an open file, from offset 0 up to `file_size` (its length when the read
// began), through a buffer of its own. The descriptor is borrowed and must stay open while the
// reader is used. A stated length is trusted for allocation only after it has been checked
// against the bytes the file still holds. Not copyable.
//
// Damage, not a torn tail: with `judge`, the first frame that does not verify (a stated length
// that runs past the end, or, with `Judge::LengthsAndChecksums`, a checksum that differs) is
// judged before it is reported. When a whole frame that verifies and that `judge` accepts starts
// anywhere after the good offset (the end of the last verified frame, not wherever a damaged
// length leads), the step is `Damaged`; otherwise it is reported as it is: `TornPayload` is then
// a torn tail that may be cut, and `CrcMismatch` a damaged last frame. The search
// (`find_later_frame`) runs only at a frame that does not verify, so reading a sound log costs
// nothing more. Without `judge` no search is made.
class FileReader {
 public:
  FileReader(int fd, uint64_t file_size, RecordCheck judge = {},
             Judge which = Judge::LengthsAndChecksums);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::expected<Step, IoError> next();
  uint64_t good_offset() const { return good_; }

 private:
  // Makes up to `n` bytes from the good offset available in the buffer; returns how many are.
  std::expected<size_t, IoError> fill(size_t n);
  // Turns a step that did not verify into `Damaged` when a later frame verifies.
  std::expected<Step, IoError> judged(Step step);

  int fd_;
  uint64_t file_size_;
  RecordCheck judge_;
  Judge which_;
  uint64_t good_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t buf_offset_ = 0;  // file offset of buf_[0]
  size_t buf_len_ = 0;       // valid bytes in buf_
};

// Torn tail or damage. A stated length that runs past the end of the file is what a crash in the
// middle of an append leaves behind, but also what a damaged length field in the middle of the log
// looks like. It is taken for a torn tail only when no whole frame follows: a frame starting at
// any byte after `from` (the end of the last verified frame), ending within `file_size`, whose
// checksum matches and whose payload `is_record` accepts. Each is the offset of such a frame (not
// necessarily the first one), or nothing. Candidates are tried in one pass over the bytes after
// `from`, read in windows; memory stays bounded whatever the stated lengths say (a payload is read
// only once its checksum has matched over bytes the file holds).
std::expected<std::optional<uint64_t>, IoError> find_later_frame(int fd, uint64_t from,
                                                                 uint64_t file_size,
                                                                 const RecordCheck& is_record);
std::optional<uint64_t> find_later_frame(std::span<const uint8_t> bytes, uint64_t from,
                                         const RecordCheck& is_record);

// True when `find_later_frame` finds a frame: the log is damaged, not torn.
std::expected<bool, IoError> later_valid_frame(int fd, uint64_t from, uint64_t file_size,
                                               const RecordCheck& is_record);
bool later_valid_frame(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& is_record);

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

// Test hook: when set, runs between the scan of a log and the length check of `cut_torn_tail`.
// Not for production use; tests set and clear it on one thread.
inline std::function<void()> before_tail_cut_for_test;

}  // namespace quorvex::platform::frame
