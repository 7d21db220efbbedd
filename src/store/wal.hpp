// The store's write-ahead log `wal.bin`: frames of one `WalRecord` each. `WalWriter` appends and
// syncs; `replay` reads the whole log back, cuts a torn tail and refuses a corrupted log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/frame.hpp"
#include "platform/log_access.hpp"
#include "platform/log_writer.hpp"
#include "store/error.hpp"
#include "store/wal_record.hpp"

namespace quorvex::store {

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The writer of an open log. Owns its file descriptor; not copyable; shared by handle. Thread
// safe: appends and syncs serialise on the file lock; the byte counter is read without it.
class WalWriter {
 public:
  // Opens (creating with 0666 & ~umask when missing) `path` for appending; the byte counter
  // starts at the file's length. A newly created file is made durable in its directory. Anything
  // but a regular file is refused, and a dangling symbolic link is never created through.
  static StoreResult<std::shared_ptr<WalWriter>> open(const std::filesystem::path& path);

  ~WalWriter();
  WalWriter(const WalWriter&) = delete;
  WalWriter& operator=(const WalWriter&) = delete;

  // Encodes, frames and writes one record at the end of the log; does not sync. The bytes of a
  // failed write are cut back off the file, so later appends follow the last good frame, but
  // only while the log ends where this writer's bytes end; otherwise (another process appended)
  // nothing is cut, the error says so, and the writer refuses every later write. A log that does
  // not end where the record's bytes end once written (another program appended too) stops the
  // writer the same way (`platform::LogWriter::append`).
  StoreResult<void> append(const WalRecord& record);
  // Forces everything written to stable storage. A failed sync takes back what was written since
  // the last successful one (cut, under the same rule as a failed append, and the cut synced), so
  // the log holds what it held then; the error says whether that succeeded. Either way the writer
  // then refuses every later append and sync.
  StoreResult<void> sync();
  // True after a failed write or sync whose bytes could not be taken back: they may or may not
  // be in the log, and its next open may apply them.
  bool in_doubt() const;

  // The file's length at open plus L + 8 for every successful append.
  uint64_t size_bytes() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  WalWriter(std::filesystem::path path, int fd, uint64_t size)
      : path_(std::move(path)), writer_(fd, size, "record") {}

  std::filesystem::path path_;
  mutable std::mutex file_mu_;  // serialises the writer's appends and syncs
  platform::LogWriter writer_;
};

namespace wal {

// Reads every record of the log at `path` in file order and hands each to `apply`. A missing
// file gives no records and is not created; anything but a regular file with one link (a hard
// link left by `cp -al`) is refused unread. A torn tail (the file ends inside a frame) is cut at
// the good offset and the cut flushed; a short payload also logs "WAL has torn tail; truncating".
// Damage is never cut: a checksum or decoding failure of a whole frame, a stated length past the
// end whose remaining bytes match its checksum, or one with valid frames after it (the rule of
// `platform::frame::FileReader`) returns `Corruption` and leaves the file as it is. A log whose
// length changed while it was read (another program, such as a running server, is writing it) is
// `Io` (`platform::log_changed_while_read`) and left as it is, torn tail included: the caller must
// not append to it either. The records handed to `apply` before an error stay with it.
// With `LogAccess::kRead` the log is opened read-only and judged the same way, but a torn tail is
// left as it is: the records before it are replayed, and the warning "WAL has torn tail; not
// truncating: ..." (`platform::warn_tail_left`) says where a writing open would cut.
StoreResult<void> replay_each(const std::filesystem::path& path,
                              const std::function<void(WalRecord&&)>& apply,
                              platform::LogAccess access = platform::LogAccess::kWrite);

// As `replay_each`, collecting the records.
StoreResult<std::vector<WalRecord>> replay(
    const std::filesystem::path& path, platform::LogAccess access = platform::LogAccess::kWrite);

// Receives one record with its value bytes borrowed (valid during the call only), together with
// its frame's `payload` and `payload_offset`, the file offset of the payload's first byte (so a
// value's offset is `payload_offset + (value.data() - payload.data())`).
using RecordViewFn =
    std::function<void(WalRecordView&&, std::span<const uint8_t> payload, uint64_t payload_offset)>;

// `replay_each` (same checks, errors, warnings and tail cut, same `access`) for a caller that keeps
// no value, or places values itself: one pass, each record reaching `index` as a view. Returns the
// length of the log's whole frames: its length once a writing open has cut a torn tail (0 for a
// missing log).
StoreResult<uint64_t> replay_views(const std::filesystem::path& path, const RecordViewFn& index,
                                   platform::LogAccess access = platform::LogAccess::kWrite);

// One value that the second pass of `replay_values` copies out of the log: `size` bytes from file
// offset `offset` into `dest`, which the caller owns.
struct ValueFetch {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint8_t* dest = nullptr;
};

// Replay for a caller that keeps only the values still live when the whole log has been read,
// in two passes over one open descriptor, so that no value that a later record replaces or
// deletes is ever copied. The first pass is `replay_views`. Then `plan` names the values to copy:
// ranges inside payloads that `index` saw, in ascending offset order and not overlapping, each with
// its destination. The second pass reads just those ranges, straight into their destinations; the
// frames around them were verified by the first pass and are not read again. A log that became
// shorter between the passes is `Io`; a range past the end of the last good frame, or out of
// order, is `Io` (invalid input) and nothing after it is read. Returns what `replay_views` does.
StoreResult<uint64_t> replay_values(const std::filesystem::path& path, const RecordViewFn& index,
                                    const std::function<std::vector<ValueFetch>()>& plan,
                                    platform::LogAccess access = platform::LogAccess::kWrite);

// What `replay` takes for a record when it judges the bytes after a frame that runs past the end
// (for the tests of that judgement). Lives as long as the program.
const platform::frame::RecordCheck& tail_record_check();

}  // namespace wal
}  // namespace quorvex::store
