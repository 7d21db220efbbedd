// The column-delta log `<data-dir>/coldelta`: one frame per `ColumnWalRecord`, all sheets
// interleaved in append order. `ColumnWal` is the shared handle of the open log (appends, synced
// and batched appends, per-sheet replay through a frame-offset index); `wal::replay` reads a log
// file whole without a handle.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "columnar/codec/codec.hpp"
#include "columnar/codec/record.hpp"
#include "columnar/error.hpp"
#include "platform/frame.hpp"
#include "platform/log_access.hpp"
#include "platform/log_writer.hpp"

namespace quorvex::columnar {

template <class T>
using WalResult = std::expected<T, ColumnError>;

// The log's file name inside the data directory.
inline constexpr std::string_view kColumnWalFile = "coldelta";

// The handle of one open log, shared between its holders by `shared_ptr`; the file closes with
// the last one. Thread safe. Locks are taken in the order writer, index, observer.
// Not copyable.
class ColumnWal {
 public:
  // Called with the records of each synced or batched append once they are on disk. It must not
  // append to the log it observes.
  using Observer = std::function<void(std::span<const ColumnWalRecord>)>;
  using RecordFn = std::function<void(ColumnWalRecord&&)>;
  // As `RecordFn`, with the file offset at which the record's frame starts.
  using RecordAtFn = std::function<void(ColumnWalRecord&&, uint64_t offset)>;

  // Opens `<data_dir>/coldelta` (creating the directory and the file as needed), heals a torn
  // tail and starts with the end offset at the healed length, no index and no observer. The log
  // must be a regular file with one link: a symbolic link at its name is refused, not followed
  // (directories on the way may be links), and so is a file another name shares.
  // A caller that has just read the whole log through (`wal::replay_each`, which verifies every
  // frame and cuts a torn tail) may pass the length that read left verified: while the file still
  // has that length, its frames are not scanned again.
  static WalResult<std::shared_ptr<ColumnWal>> open(
      const std::filesystem::path& data_dir,
      std::optional<uint64_t> verified_length = std::nullopt);

  ~ColumnWal();
  ColumnWal(const ColumnWal&) = delete;
  ColumnWal& operator=(const ColumnWal&) = delete;

  // Appends one frame; no sync, no observer. The bytes of a failed or partial write are cut back
  // off the file, but only while the file ends where they do (nothing another process appended
  // is cut); when they cannot be cut, or after a failed sync, every later append is refused
  // (`WalIo`).
  WalResult<void> append(const ColumnWalRecord& record);
  // Appends, syncs, then hands the record to the observer. A failed sync takes back the frames
  // written since the last successful one (cut under the same rule, the cut synced, the end
  // offset and index set back), or says that it could not; it calls no observer and refuses
  // every later append.
  WalResult<void> append_synced(const ColumnWalRecord& record);
  // Appends and syncs the `WriteChunkSnapshot` record of `blob`: the bytes `append_synced` writes
  // for that record, spread out from the blob piece by piece as they are written
  // (`codec::snapshot_frame_head`), so the record never sits in memory beside the blob. The head
  // goes first and the file grows only as pieces are written, so a crash part way leaves a frame
  // whose payload runs short: a torn tail. The writer lock is held only for the writes and the
  // sync. With an observer installed, the record is built and appended by `append_synced`, for the
  // observer to have it. Bytes another program appended between two pieces stop the append at once
  // (`platform::LogWriter::append`): nothing is cut or synced, and every later append is refused.
  WalResult<void> append_snapshot_synced(const SheetId& sheet_id, uint64_t chunk_id,
                                         std::vector<uint8_t> blob);
  // Writes all frames with one write and one sync, then hands the list to the observer (while
  // the writer lock is held). A failed sync is taken back as in `append_synced`. An empty list
  // does nothing.
  WalResult<void> append_batch(std::span<const ColumnWalRecord> records);

  // The sheet's records in log order (empty for a sheet the log does not hold). The first call
  // builds the frame-offset index by one scan of the whole file; later ones read only the
  // sheet's frames.
  WalResult<std::vector<ColumnWalRecord>> replay_sheet(const SheetId& sheet_id);
  // As `replay_sheet`, handing each record to `fn` as it is read. On an error the records
  // already handed over stay with `fn`.
  WalResult<void> replay_sheet_each(const SheetId& sheet_id, const RecordFn& fn);
  WalResult<void> replay_sheet_each(const SheetId& sheet_id, const RecordAtFn& fn);

  // Installs (or, with an empty function, removes) the append observer.
  void set_observer(Observer observer);

  // Offset at which the next frame starts.
  uint64_t end_offset() const;
  const std::filesystem::path& path() const { return path_; }

#ifdef QX_TEST_HOOKS
  // Test hook, compiled into test builds only: runs on the scanning thread, under the index lock,
  // before the index scan measures the file (with offset 0) and before each further frame (with
  // its offset).
  void set_index_scan_hook_for_test(std::function<void(uint64_t)> hook) {
    index_scan_hook_ = std::move(hook);
  }
#endif

 private:
  using Index = std::unordered_map<SheetId, std::vector<uint64_t>>;

  ColumnWal(std::filesystem::path path, int fd, uint64_t end)
      : path_(std::move(path)), writer_(fd, end, "frame") {}

  // Appends `bytes` under the held writer lock; on success adds the frame offsets (base +
  // relative) to the index. Returns the base offset.
  WalResult<uint64_t> write_locked(std::span<const uint8_t> bytes,
                                   std::span<const std::pair<SheetId, uint64_t>> frames);
  // As above, for bytes handed out piece by piece (`platform::LogWriter::append`).
  WalResult<uint64_t> write_locked(const platform::LogWriter::PieceFn& next,
                                   std::span<const std::pair<SheetId, uint64_t>> frames);
  WalResult<void> sync_locked();
  void notify(std::span<const ColumnWalRecord> records);
  WalResult<Index> scan_index() const;

  std::filesystem::path path_;

  std::mutex writer_mu_;  // serialises the writer's appends and syncs
  platform::LogWriter writer_;

  std::mutex index_mu_;  // guards index_
  std::optional<Index> index_;

  std::mutex observer_mu_;  // guards observer_
  Observer observer_;

#ifdef QX_TEST_HOOKS
  std::function<void(uint64_t)> index_scan_hook_;
#endif
  // Runs the test hook of the index scan, where there is one.
  void index_scan_reached(uint64_t offset) const {
#ifdef QX_TEST_HOOKS
    if (index_scan_hook_) index_scan_hook_(offset);
#else
    (void)offset;
#endif
  }
};

// Heals the log open read-write at `fd` (a regular file) whose length is `length`, reading it
// through `fd`. Every frame is verified (checksum and record decoding) from the start, and only a
// torn tail is cut: a tail shorter than a frame head, or a last frame whose stated length runs
// past the end and is not proved damaged by the rule of `platform::frame::FileReader`. Damage (a
// whole frame failing its checksum or decoding, a length proved wrong) is `WalCorruption` with
// nothing cut; a file whose length is no longer `length` once read (another program is writing
// it) is `WalIo` (`platform::log_changed_while_read`) with nothing cut. Returns the healed length.
WalResult<uint64_t> heal_torn_tail(int fd, const std::filesystem::path& path, uint64_t length);

namespace wal {

// Every record of the log at `path`, in log order, handed to `fn` as it is decoded. A missing
// file gives nothing and is not created; a symbolic link, anything but a regular file, or a file
// with more than one link (a copy made with `cp -al`) at `path` is refused unread. A torn tail is
// cut at the last whole frame and the cut synced; damage (a checksum or decoding failure, a length
// proved wrong as `platform::frame::FileReader` tells) is `WalCorruption` with nothing cut; a log
// whose length changed while it was read (another program, such as a running server, is writing
// it) is `WalIo` (`platform::log_changed_while_read`) with nothing cut, and the caller must not
// append to it either. The records handed over before an error stay with `fn`. With
// `SnapshotBytes::kSkip` snapshot records come without their Arrow bytes (checked all the same).
// `verified_length`, when given, receives the length of the log's verified frames on success.
// With `LogAccess::kRead` the log is opened read-only and judged the same way, but a torn tail is
// left as it is: the records before it are handed over, and the warning "ColumnDelta WAL has torn
// tail; not truncating: ..." (`platform::warn_tail_left`) says where a writing open would cut.
WalResult<void> replay_each(const std::filesystem::path& path, const ColumnWal::RecordFn& fn,
                            codec::SnapshotBytes snapshot_bytes = codec::SnapshotBytes::kKeep,
                            platform::LogAccess access = platform::LogAccess::kWrite);
WalResult<void> replay_each(const std::filesystem::path& path, const ColumnWal::RecordAtFn& fn,
                            codec::SnapshotBytes snapshot_bytes = codec::SnapshotBytes::kKeep,
                            uint64_t* verified_length = nullptr,
                            platform::LogAccess access = platform::LogAccess::kWrite);
// The records whose frames start at `offsets` (offsets a scan of the log at `path` gave), handed
// to `fn` in the order given, each read back, verified against its checksum and decoded in full.
// A frame that no longer verifies or decodes is `WalCorruption`; one the file no longer holds is
// `WalIo`. The records handed over before an error stay with `fn`.
WalResult<void> replay_at(const std::filesystem::path& path, std::span<const uint64_t> offsets,
                          const ColumnWal::RecordAtFn& fn);
// As `replay_each`, collecting the records.
WalResult<std::vector<ColumnWalRecord>> replay(
    const std::filesystem::path& path, platform::LogAccess access = platform::LogAccess::kWrite);

// What the log's readers take for a record when they judge the bytes after a frame that runs past
// the end (for the tests of that judgement). Lives as long as the program.
const platform::frame::RecordCheck& tail_record_check();

}  // namespace wal
}  // namespace quorvex::columnar
