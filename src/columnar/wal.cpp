#include "columnar/wal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "columnar/codec/codec.hpp"
#include "platform/frame.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/log_file.hpp"
#include "platform/log_walk.hpp"
#include "platform/memory.hpp"
#include "store/error.hpp"

namespace quorvex::columnar {

using platform::file_length;
using platform::IoError;
using platform::open_log;
namespace frame = platform::frame;

namespace {

constexpr std::string_view kTarget = "quorvex_columnar::wal";

using Fd = platform::fs::UniqueFd;

// The read buffer of `wal::replay_at` is kept for the next frame up to this capacity.
constexpr size_t kKeptPayloadBytes = size_t{1} << 20;

// Room for one frame's payload, filled by the read before it is looked at (never zeroed first).
// A large one is its own mapping, asked for huge pages: filling it then faults in 2 MiB at a time
// rather than 4 KiB.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { release(); }

  // At least `n` bytes; what the room held before is not kept.
  uint8_t* reserve(size_t n) {
    if (n <= capacity_) return data_;
    release();
    if (n > kKeptPayloadBytes) {
      void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
      ::madvise(p, n, MADV_HUGEPAGE);
#endif
      mapped_ = true;
      data_ = static_cast<uint8_t*>(p);
    } else {
      data_ = new uint8_t[n];
    }
    capacity_ = n;
    return data_;
  }
  size_t capacity() const { return capacity_; }
  void release() {
    if (data_ == nullptr) return;
    if (mapped_) {
      ::munmap(data_, capacity_);
    } else {
      delete[] data_;
    }
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

IoError unexpected_eof() { return IoError::custom(EIO, "failed to fill whole buffer"); }

// Reads exactly `n` bytes at `offset`; the end of the file first is `unexpected_eof`.
std::expected<void, IoError> pread_exact(int fd, uint8_t* dst, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (got == 0) return std::unexpected(unexpected_eof());
    dst += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return {};
}

std::string decode_detail(uint64_t offset, const codec::CodecError& e) {
  return fmt::format("decode failed at offset {}: {}", offset, e.message());
}

// The error of a walk over the log at `path` that stopped before the end.
ColumnError walk_error(const std::filesystem::path& path, const platform::LogWalkError& e) {
  if (e.kind == platform::LogWalkError::Kind::kDamage) {
    if (e.not_judged) return ColumnError::wal_not_judged(path, e.detail);
    return ColumnError::wal_corruption(path, e.detail);
  }
  return ColumnError::wal_io(path, e.io);
}

// Decodes a frame's payload for a walk: the decoder's message when it is not a record.
std::expected<ColumnWalRecord, std::string> decode_for_walk(const frame::Step& step,
                                                            codec::SnapshotBytes snapshot_bytes) {
  auto record = codec::decode_record(step.payload, snapshot_bytes);
  if (!record) return std::unexpected(record.error().message());
  return std::move(*record);
}

}  // namespace

// ---- open and heal ----

WalResult<uint64_t> heal_torn_tail(int fd, const std::filesystem::path& path, uint64_t length) {
  if (length == 0) return 0;
  // Every frame is verified on the way (checksum and record), so that only a torn tail is cut:
  // a length field damaged earlier in the log would otherwise send the walk to a landing point
  // inside a later frame and make a torn tail of it, and zeroed bytes would read as empty frames.
  auto walked = platform::walk_log(fd, length, &wal::tail_record_check(),
                                   [](const frame::Step& step) -> std::expected<void, std::string> {
                                     auto record =
                                         decode_for_walk(step, codec::SnapshotBytes::kSkip);
                                     if (!record) return std::unexpected(std::move(record).error());
                                     return {};
                                   });
  if (!walked) return std::unexpected(walk_error(path, walked.error()));
  const uint64_t good = walked->good_offset;
  auto cut = platform::settle_log_tail(fd, length, good);
  if (!cut) return std::unexpected(ColumnError::wal_io(path, cut.error()));
  if (!*cut) return good;
  if (length < frame::kHeaderSize) {
    platform::log::warn(
        kTarget, "ColumnDelta WAL torn tail (sub-header) healed on open",
        {{"path", store::display_path(path)}, {"prev_len", std::to_string(length)}});
  } else {
    platform::log::warn(kTarget, "ColumnDelta WAL torn tail healed on open",
                        {{"path", store::display_path(path)},
                         {"good_len", std::to_string(good)},
                         {"prev_len", std::to_string(length)}});
  }
  return good;
}

WalResult<std::shared_ptr<ColumnWal>> ColumnWal::open(const std::filesystem::path& data_dir,
                                                      std::optional<uint64_t> verified_length) {
  std::filesystem::path path = data_dir / kColumnWalFile;
  const std::filesystem::path parent = path.parent_path();
  if (auto made = platform::fs::create_directories_durably(parent); !made) {
    return std::unexpected(ColumnError::wal_io(parent, made.error()));
  }
  bool created = false;
  auto opened = platform::fs::open_or_create_appendable(path, created);
  if (!opened) return std::unexpected(ColumnError::wal_io(path, opened.error()));
  Fd f(*opened);
  if (auto own = platform::fs::refuse_shared_file(f.get(), path); !own) {
    return std::unexpected(ColumnError::wal_io(path, own.error()));
  }
  if (created) {
    if (auto s = platform::fs::sync_directory(parent); !s) {
      return std::unexpected(ColumnError::wal_io(parent, s.error()));
    }
  }
  auto len = file_length(f.get());
  if (!len) return std::unexpected(ColumnError::wal_io(path, len.error()));
  WalResult<uint64_t> healed = *len;
  if (!verified_length || *verified_length != *len) healed = heal_torn_tail(f.get(), path, *len);
  if (!healed) return std::unexpected(healed.error());
  return std::shared_ptr<ColumnWal>(new ColumnWal(std::move(path), f.release(), *healed));
}

ColumnWal::~ColumnWal() = default;

// ---- appends ----

uint64_t ColumnWal::end_offset() const { return writer_.end(); }

WalResult<uint64_t> ColumnWal::write_locked(std::span<const uint8_t> bytes,
                                            std::span<const std::pair<SheetId, uint64_t>> frames) {
  bool given = false;
  return write_locked(
      [&]() -> std::span<const uint8_t> {
        if (given) return {};
        given = true;
        return bytes;
      },
      frames);
}

WalResult<uint64_t> ColumnWal::write_locked(const platform::LogWriter::PieceFn& next,
                                            std::span<const std::pair<SheetId, uint64_t>> frames) {
  auto written = writer_.append(next);
  if (!written) return std::unexpected(ColumnError::wal_io(path_, written.error()));
  const uint64_t base = *written;
  std::lock_guard lock(index_mu_);
  if (index_) {
    for (const auto& [sheet, rel] : frames) {
      // A scan that ran while this append waited for the index may have found the frame
      // already; an offset enters a sheet's list only past its last one.
      auto& offsets = (*index_)[sheet];
      const uint64_t at = base + rel;
      if (offsets.empty() || at > offsets.back()) offsets.push_back(at);
    }
  }
  return base;
}

WalResult<void> ColumnWal::sync_locked() {
  if (auto s = writer_.sync(); !s) {
    // Frames that the failed sync took back leave the index too.
    const uint64_t end = writer_.end();
    std::lock_guard lock(index_mu_);
    if (index_) {
      for (auto& [sheet, offsets] : *index_) {
        while (!offsets.empty() && offsets.back() >= end) offsets.pop_back();
      }
    }
    return std::unexpected(ColumnError::wal_io(path_, s.error()));
  }
  return {};
}

void ColumnWal::notify(std::span<const ColumnWalRecord> records) {
  std::lock_guard lock(observer_mu_);
  if (observer_) observer_(records);
}

void ColumnWal::set_observer(Observer observer) {
  std::lock_guard lock(observer_mu_);
  observer_ = std::move(observer);
}

WalResult<void> ColumnWal::append(const ColumnWalRecord& record) {
  std::vector<uint8_t> bytes;
  if (auto e = codec::encode_record(record, bytes); !e) return std::unexpected(e.error());
  const std::pair<SheetId, uint64_t> frames[] = {{record.sheet_id(), 0}};
  std::lock_guard lock(writer_mu_);
  auto w = write_locked(bytes, frames);
  if (!w) return std::unexpected(w.error());
  return {};
}

WalResult<void> ColumnWal::append_synced(const ColumnWalRecord& record) {
  if (auto a = append(record); !a) return a;
  {
    std::lock_guard lock(writer_mu_);
    if (auto s = sync_locked(); !s) return s;
  }
  notify(std::span(&record, 1));
  return {};
}

WalResult<void> ColumnWal::append_snapshot_synced(const SheetId& sheet_id, uint64_t chunk_id,
                                                  std::vector<uint8_t> blob) {
  bool observed = false;
  {
    std::lock_guard lock(observer_mu_);
    observed = static_cast<bool>(observer_);
  }
  if (observed) {
    const ColumnWalRecord record{
        ColumnWalRecord::WriteChunkSnapshot{sheet_id, chunk_id, std::move(blob)}};
    return append_synced(record);
  }
  auto head = codec::snapshot_frame_head(sheet_id, chunk_id, blob);
  if (!head) return std::unexpected(head.error());
  // The frame is written as it is spread out, a piece at a time, behind its head: it never
  // needs memory of its own beside the blob.
  constexpr size_t kPiece = 1 << 20;
  std::vector<uint8_t> piece;
  size_t at = 0;
  bool head_given = false;
  const std::span<const uint8_t> bytes(blob);
  auto next = [&]() -> std::span<const uint8_t> {
    if (!head_given) {
      head_given = true;
      return *head;
    }
    if (at == bytes.size()) return {};
    if (piece.empty()) piece.resize(2 * kPiece);
    const size_t n = std::min(kPiece, bytes.size() - at);
    const size_t m = codec::spread_snapshot_bytes(bytes.subspan(at, n), piece.data());
    // Nothing reads spread bytes again, not even after a failed write: their pages can go.
    platform::release_pages(bytes.subspan(0, at + n));
    at += n;
    return {piece.data(), m};
  };
  const std::pair<SheetId, uint64_t> frames[] = {{sheet_id, 0}};
  std::lock_guard lock(writer_mu_);
  auto written = write_locked(next, frames);
  // The sync does not need the blob.
  std::vector<uint8_t>().swap(blob);
  if (!written) return std::unexpected(written.error());
  return sync_locked();
}

WalResult<void> ColumnWal::append_batch(std::span<const ColumnWalRecord> records) {
  if (records.empty()) return {};
  std::vector<uint8_t> bytes;
  std::vector<std::pair<SheetId, uint64_t>> frames;
  frames.reserve(records.size());
  for (const auto& record : records) {
    frames.emplace_back(record.sheet_id(), bytes.size());
    if (auto e = codec::encode_record(record, bytes); !e) return std::unexpected(e.error());
  }
  std::lock_guard lock(writer_mu_);
  if (auto w = write_locked(bytes, frames); !w) return std::unexpected(w.error());
  if (auto s = sync_locked(); !s) return s;
  notify(records);
  return {};
}

// ---- per-sheet replay ----

WalResult<ColumnWal::Index> ColumnWal::scan_index() const {
  index_scan_reached(0);
  Index index;
  auto opened = open_log(path_, O_RDONLY);
  if (!opened) {
    if (opened.error().code() == ENOENT) return index;
    return std::unexpected(ColumnError::wal_io(path_, opened.error()));
  }
  Fd f(*opened);
  auto len = file_length(f.get());
  if (!len) return std::unexpected(ColumnError::wal_io(path_, len.error()));
  // A torn tail only ends the scan: it is not cut here. Damage is refused, so that the records
  // after it are not silently missing from a sheet.
  auto walked =
      platform::walk_log(f.get(), *len, &wal::tail_record_check(),
                         [&](const frame::Step& step) -> std::expected<void, std::string> {
                           // The index needs each record's sheet only; snapshot bytes are checked,
                           // not kept.
                           auto record = decode_for_walk(step, codec::SnapshotBytes::kSkip);
                           if (!record) return std::unexpected(std::move(record).error());
                           index[record->sheet_id()].push_back(step.offset);
                           index_scan_reached(step.offset + frame::kHeaderSize + step.length);
                           return {};
                         });
  if (!walked) return std::unexpected(walk_error(path_, walked.error()));
  return index;
}

WalResult<void> ColumnWal::replay_sheet_each(const SheetId& sheet_id, const RecordFn& fn) {
  return replay_sheet_each(sheet_id, [&](ColumnWalRecord&& rec, uint64_t) { fn(std::move(rec)); });
}

WalResult<void> ColumnWal::replay_sheet_each(const SheetId& sheet_id, const RecordAtFn& fn) {
  std::vector<uint64_t> offsets;
  {
    std::lock_guard lock(index_mu_);
    if (!index_) {
      auto built = scan_index();
      if (!built) return std::unexpected(built.error());
      index_ = std::move(*built);
    }
    auto it = index_->find(sheet_id);
    if (it != index_->end()) offsets = it->second;
  }
  return wal::replay_at(path_, offsets, fn);
}

WalResult<std::vector<ColumnWalRecord>> ColumnWal::replay_sheet(const SheetId& sheet_id) {
  std::vector<ColumnWalRecord> records;
  auto r = replay_sheet_each(sheet_id,
                             [&](ColumnWalRecord&& rec) { records.push_back(std::move(rec)); });
  if (!r) return std::unexpected(r.error());
  return records;
}

// ---- whole-file replay ----

namespace wal {

WalResult<void> replay_each(const std::filesystem::path& path, const ColumnWal::RecordFn& fn,
                            codec::SnapshotBytes snapshot_bytes, platform::LogAccess access) {
  return replay_each(
      path, [&](ColumnWalRecord&& rec, uint64_t) { fn(std::move(rec)); }, snapshot_bytes, nullptr,
      access);
}

WalResult<void> replay_each(const std::filesystem::path& path, const ColumnWal::RecordAtFn& fn,
                            codec::SnapshotBytes snapshot_bytes, uint64_t* verified_length,
                            platform::LogAccess access) {
  const bool writes = access == platform::LogAccess::kWrite;
  auto opened = open_log(path, writes ? O_RDWR : O_RDONLY);
  if (!opened) {
    if (opened.error().code() == ENOENT) return {};
    return std::unexpected(ColumnError::wal_io(path, opened.error()));
  }
  Fd f(*opened);
  auto len = file_length(f.get());
  if (!len) return std::unexpected(ColumnError::wal_io(path, len.error()));
  auto walked =
      platform::walk_log(f.get(), *len, &wal::tail_record_check(),
                         [&](const frame::Step& step) -> std::expected<void, std::string> {
                           auto record = decode_for_walk(step, snapshot_bytes);
                           if (!record) return std::unexpected(std::move(record).error());
                           fn(std::move(*record), step.offset);
                           return {};
                         });
  if (!walked) return std::unexpected(walk_error(path, walked.error()));
  const uint64_t good = walked->good_offset;
  auto settled = platform::settle_log_tail(f.get(), *len, good, access);
  if (!settled) return std::unexpected(ColumnError::wal_io(path, settled.error()));
  if (!writes) {
    if (*settled) {
      platform::warn_tail_left(kTarget, "ColumnDelta WAL", store::display_path(path), good, *len);
    }
  } else if (walked->status == frame::Status::TornPayload) {
    platform::log::warn(
        kTarget, "ColumnDelta WAL has torn tail; truncating",
        {{"path", store::display_path(path)}, {"good_offset", std::to_string(good)}});
  }
  if (verified_length) *verified_length = good;
  return {};
}

WalResult<void> replay_at(const std::filesystem::path& path, std::span<const uint64_t> offsets,
                          const ColumnWal::RecordAtFn& fn) {
  if (offsets.empty()) return {};

  auto opened = open_log(path, O_RDONLY);
  if (!opened) return std::unexpected(ColumnError::wal_io(path, opened.error()));
  Fd f(*opened);
  auto len = file_length(f.get());
  if (!len) return std::unexpected(ColumnError::wal_io(path, len.error()));
  ReadBuffer buffer;
  for (uint64_t offset : offsets) {
    uint8_t head[frame::kHeaderSize];
    if (auto h = pread_exact(f.get(), head, sizeof head, offset); !h) {
      return std::unexpected(ColumnError::wal_io(path, h.error()));
    }
    const frame::Header h = frame::decode_header(head);
    // The stated length is checked against what the file holds before anything is allocated.
    if (offset + frame::kHeaderSize > *len || h.length > *len - offset - frame::kHeaderSize) {
      return std::unexpected(ColumnError::wal_io(path, unexpected_eof()));
    }
    uint8_t* room = buffer.reserve(h.length);
    const std::span<const uint8_t> payload(room, h.length);
    if (auto p = pread_exact(f.get(), room, h.length, offset + frame::kHeaderSize); !p) {
      return std::unexpected(ColumnError::wal_io(path, p.error()));
    }
    // The frame passed a scan when its offset was taken; a mismatch now means the file changed
    // under the log, reported by offset alone.
    if (platform::crc32(payload) != h.crc) {
      return std::unexpected(
          ColumnError::wal_corruption(path, fmt::format("crc mismatch at offset {}", offset)));
    }
    auto record = codec::decode_record(payload);
    if (!record) {
      return std::unexpected(
          ColumnError::wal_corruption(path, decode_detail(offset, record.error())));
    }
    // A large frame (a snapshot) is not kept beside what `fn` builds from its record.
    if (buffer.capacity() > kKeptPayloadBytes) buffer.release();
    fn(std::move(*record), offset);
  }
  return {};
}

WalResult<std::vector<ColumnWalRecord>> replay(const std::filesystem::path& path,
                                               platform::LogAccess access) {
  std::vector<ColumnWalRecord> records;
  auto r = replay_each(
      path, [&](ColumnWalRecord&& rec) { records.push_back(std::move(rec)); },
      codec::SnapshotBytes::kKeep, access);
  if (!r) return std::unexpected(r.error());
  return records;
}

}  // namespace wal
}  // namespace quorvex::columnar
