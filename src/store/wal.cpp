#include "store/wal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/frame.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/log_file.hpp"
#include "platform/log_walk.hpp"

namespace quorvex::store {

using platform::file_length;
using platform::IoError;

namespace {

constexpr std::string_view kTarget = "quorvex_store::wal";

using platform::fs::UniqueFd;

// Room for a record's encoding, so that a large batch is not moved as its buffer grows: its
// values and keys plus a few bytes per field for lengths and tags.
size_t encoded_size_hint(const WalRecord& record) {
  constexpr size_t kPerField = 16;
  auto key_size = [](const StoreKey& k) { return k.ns.size() + k.id.size() + 3 * kPerField; };
  if (const auto* put = std::get_if<WalPut>(&record)) {
    return key_size(put->key) + put->value.size() + 2 * kPerField;
  }
  const auto* batch = std::get_if<WalBatch>(&record);
  if (!batch) return 4 * kPerField;
  size_t size = 2 * kPerField;
  for (const BatchOp& op : batch->ops) {
    if (const auto* p = std::get_if<BatchPut>(&op)) {
      size += key_size(p->key) + p->value.size() + kPerField;
    } else {
      size += key_size(std::get<BatchDelete>(op).key);
    }
  }
  return size;
}

}  // namespace

StoreResult<std::shared_ptr<WalWriter>> WalWriter::open(const std::filesystem::path& path) {
  bool created = false;
  auto opened = platform::fs::open_or_create_appendable(path, created);
  if (!opened) return std::unexpected(StoreError::io(path, opened.error()));
  UniqueFd f{*opened};
  auto len = file_length(f.get());
  if (!len) return std::unexpected(StoreError::io(path, len.error()));
  if (created) {
    if (auto s = platform::fs::sync_directory(path.parent_path()); !s) {
      return std::unexpected(StoreError::io(path.parent_path(), s.error()));
    }
  }
  return std::shared_ptr<WalWriter>(new WalWriter(path, f.release(), *len));
}

WalWriter::~WalWriter() = default;

StoreResult<void> WalWriter::append(const WalRecord& record) {
  // The record is encoded behind room for the frame header: a batch of many values is copied
  // once, into the frame, and not again.
  std::vector<uint8_t> frame;
  frame.reserve(platform::frame::kHeaderSize + encoded_size_hint(record));
  frame.resize(platform::frame::kHeaderSize);
  encode_record(record, frame);
  if (!platform::frame::seal_frame(frame)) {
    return std::unexpected(StoreError::codec("wal-encode", "record exceeds 4GiB"));
  }
  std::lock_guard file_lock(file_mu_);
  if (auto w = writer_.append(frame); !w) return std::unexpected(StoreError::io(path_, w.error()));
  return {};
}

StoreResult<void> WalWriter::sync() {
  std::lock_guard file_lock(file_mu_);
  if (auto s = writer_.sync(); !s) return std::unexpected(StoreError::io(path_, s.error()));
  return {};
}

bool WalWriter::in_doubt() const {
  std::lock_guard file_lock(file_mu_);
  return writer_.in_doubt();
}

uint64_t WalWriter::size_bytes() const { return writer_.end(); }

namespace wal {
namespace {

// Whether a payload beginning with `head` may be a record: a variant number 0 to 3 (in one byte
// or a longer form), and for `Put` and `Delete` a key variant 0 or 1 after it.
bool may_begin_record(std::span<const uint8_t> head) {
  const size_t n = head.size();
  auto at = [&](size_t i, auto ok) { return i >= n || ok(head[i]); };
  auto key_variant = [](uint8_t b) { return b <= 1 || b == 251 || b == 252; };
  auto small = [](uint8_t b) { return b <= 3; };
  auto zero = [](uint8_t b) { return b == 0; };
  switch (head[0]) {
    case 0:
    case 1:
      return at(1, key_variant);
    case 2:
    case 3:
      return true;
    case 251:  // a variant number in two bytes
      return at(1, small) && at(2, zero);
    case 252:  // in four
      return at(1, small) && at(2, zero) && at(3, zero);
    default:
      return false;
  }
}

using platform::compact::CompactError;
using platform::frame::CheckMeter;

// What `wal.bin` takes for a record when judging the bytes after a frame that runs past the end:
// a payload that decodes. The decoder reads from the front, so on the first bytes of a payload
// only running out of them leaves the answer open.
const platform::frame::RecordCheck& record_check() {
  static const platform::frame::RecordCheck check = [] {
    platform::frame::RecordCheck c;
    c.may_begin = may_begin_record;
    c.read = [](std::span<const uint8_t> bytes, bool whole, CheckMeter& meter) {
      using platform::frame::Reading;
      auto record = check_record(bytes, meter);
      if (record) return Reading::Record;
      if (meter.stopped()) return Reading::NotRecord;  // the answer is not used
      return !whole && record.error().kind() == CompactError::Kind::UnexpectedEnd
                 ? Reading::NeedMore
                 : Reading::NotRecord;
    };
    return c;
  }();
  return check;
}

}  // namespace

const platform::frame::RecordCheck& tail_record_check() { return record_check(); }

namespace {

// Reads, checks and decodes every frame of the log open at `fd` (`len` bytes when opened),
// handing each record to `apply` with its payload's file offset, then cuts a torn tail, or, with
// `LogAccess::kRead`, says what a writing open would cut. Returns the good offset.
template <class Decode, class Apply>
StoreResult<uint64_t> scan_and_cut(int fd, uint64_t len, const std::filesystem::path& path,
                                   platform::LogAccess access, Decode&& decode, Apply&& apply) {
  auto walked = platform::walk_log(
      fd, len, &record_check(),
      [&](const platform::frame::Step& step) -> std::expected<void, std::string> {
        auto record = decode(step.payload);
        if (!record) return std::unexpected(record.error().message());
        apply(std::move(*record), step.payload, step.offset + platform::frame::kHeaderSize);
        return {};
      });
  if (!walked) {
    if (walked.error().kind == platform::LogWalkError::Kind::kDamage) {
      if (walked.error().not_judged) {
        return std::unexpected(StoreError::not_judged("wal", path, walked.error().detail));
      }
      return std::unexpected(StoreError::corruption("wal", path, walked.error().detail));
    }
    return std::unexpected(StoreError::io(path, walked.error().io));
  }
  const uint64_t good = walked->good_offset;
  auto settled = platform::settle_log_tail(fd, len, good, access);
  if (!settled) return std::unexpected(StoreError::io(path, settled.error()));
  if (access == platform::LogAccess::kRead) {
    if (*settled) platform::warn_tail_left(kTarget, "WAL", display_path(path), good, len);
  } else if (walked->status == platform::frame::Status::TornPayload) {
    platform::log::warn(kTarget, "WAL has torn tail; truncating",
                        {{"path", display_path(path)}, {"good_offset", std::to_string(good)}});
  }
  return good;
}

// The log open for replay, with its length at opening.
struct OpenLog {
  UniqueFd fd;
  uint64_t len = 0;
};

// Opens the log for replay, read-write or (`LogAccess::kRead`) read-only: nothing (and no error)
// when it does not exist. Only the log file itself is opened (`platform::open_log`): a FIFO or a
// device would block or never end, a link at its name would have its target cut, and a copy made
// with `cp -al` would have its original cut.
StoreResult<std::optional<OpenLog>> open_log(const std::filesystem::path& path,
                                             platform::LogAccess access) {
  auto opened = platform::open_log(path, access == platform::LogAccess::kRead ? O_RDONLY : O_RDWR);
  if (!opened) {
    if (opened.error().code() == ENOENT) return std::optional<OpenLog>();
    return std::unexpected(StoreError::io(path, opened.error()));
  }
  UniqueFd fd{*opened};
  auto len = file_length(fd.get());
  if (!len) return std::unexpected(StoreError::io(path, len.error()));
  return std::optional<OpenLog>(OpenLog{std::move(fd), *len});
}

// The second pass of `replay_values`: reads each fetch's range from the file, straight into its
// destination. Ranges that lie close together are read by one call, the bytes between them going
// to a scratch buffer, so a log of many small values costs few calls and no second copy.
StoreResult<void> fetch_values(int fd, uint64_t good, const std::filesystem::path& path,
                               const std::vector<ValueFetch>& fetches) {
  // Bytes between two ranges up to this many are read along (into scratch) rather than skipped.
  constexpr uint64_t kMaxGap = 64 << 10;
  constexpr size_t kMaxIov = 512;
  auto out_of_bounds = [&] {
    return std::unexpected(StoreError::io(
        path, IoError::custom(EINVAL, "value range does not lie inside one record")));
  };
  std::vector<uint8_t> scratch;
  std::vector<iovec> iov;
  iov.reserve(kMaxIov);
  uint64_t floor = 0;  // where the previous range ended
  size_t next = 0;
  while (next < fetches.size()) {
    // One run: ranges in order, gaps of at most kMaxGap between them, at most kMaxIov pieces.
    iov.clear();
    uint64_t start = 0;
    uint64_t end = 0;
    for (; next < fetches.size(); ++next) {
      const ValueFetch& f = fetches[next];
      if (f.offset < floor || f.size > good || f.offset > good - f.size) return out_of_bounds();
      if (f.size == 0) continue;
      if (iov.empty()) {
        start = f.offset;
      } else {
        uint64_t gap = f.offset - end;
        if (gap > kMaxGap || iov.size() + 2 > kMaxIov) break;
        if (gap > 0) {
          if (scratch.empty()) scratch.resize(static_cast<size_t>(kMaxGap));
          iov.push_back({scratch.data(), static_cast<size_t>(gap)});
        }
      }
      iov.push_back({f.dest, static_cast<size_t>(f.size)});
      end = f.offset + f.size;
      floor = end;
    }
    // Reads the run, continuing after short reads.
    uint64_t at = start;
    size_t piece = 0;
    while (piece < iov.size()) {
      ssize_t got = ::preadv(fd, iov.data() + piece, static_cast<int>(iov.size() - piece),
                             static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(StoreError::io(path, IoError::last()));
      }
      if (got == 0) {
        return std::unexpected(
            StoreError::io(path, IoError::custom(EIO, "log became shorter during replay")));
      }
      at += static_cast<uint64_t>(got);
      for (auto left = static_cast<size_t>(got); left > 0;) {
        iovec& v = iov[piece];
        if (left < v.iov_len) {
          v.iov_base = static_cast<uint8_t*>(v.iov_base) + left;
          v.iov_len -= left;
          left = 0;
        } else {
          left -= v.iov_len;
          ++piece;
        }
      }
    }
  }
  return {};
}

}  // namespace

StoreResult<void> replay_each(const std::filesystem::path& path,
                              const std::function<void(WalRecord&&)>& apply,
                              platform::LogAccess access) {
  auto log = open_log(path, access);
  if (!log) return std::unexpected(std::move(log).error());
  if (!*log) return {};
  auto good = scan_and_cut(
      (*log)->fd.get(), (*log)->len, path, access, decode_record,
      [&](WalRecord&& record, std::span<const uint8_t>, uint64_t) { apply(std::move(record)); });
  if (!good) return std::unexpected(std::move(good).error());
  return {};
}

StoreResult<std::vector<WalRecord>> replay(const std::filesystem::path& path,
                                           platform::LogAccess access) {
  std::vector<WalRecord> records;
  auto r = replay_each(
      path, [&](WalRecord&& rec) { records.push_back(std::move(rec)); }, access);
  if (!r) return std::unexpected(std::move(r).error());
  return records;
}

StoreResult<uint64_t> replay_views(const std::filesystem::path& path, const RecordViewFn& index,
                                   platform::LogAccess access) {
  auto log = open_log(path, access);
  if (!log) return std::unexpected(std::move(log).error());
  if (!*log) return 0;
  return scan_and_cut((*log)->fd.get(), (*log)->len, path, access, decode_record_view, index);
}

StoreResult<uint64_t> replay_values(const std::filesystem::path& path, const RecordViewFn& index,
                                    const std::function<std::vector<ValueFetch>()>& plan,
                                    platform::LogAccess access) {
  auto log = open_log(path, access);
  if (!log) return std::unexpected(std::move(log).error());
  if (!*log) return 0;
  const int fd = (*log)->fd.get();
  auto good = scan_and_cut(fd, (*log)->len, path, access, decode_record_view, index);
  if (!good) return std::unexpected(std::move(good).error());
  std::vector<ValueFetch> fetches = plan();
  if (auto fetched = fetch_values(fd, *good, path, fetches); !fetched) {
    return std::unexpected(std::move(fetched).error());
  }
  return *good;
}

}  // namespace wal
}  // namespace quorvex::store
