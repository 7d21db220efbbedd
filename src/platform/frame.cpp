/*
 * Builds log frames, reads them back in order with checksums verified, and cuts a torn tail off a
 * log. The reader keeps one offset, the end of the last verified frame: `next` starts there,
 * `fill` buffers from there, and it moves only when a frame's checksum matches. A stated length
 * that overruns the file goes through `judged`, which may turn a torn payload into damage. A
 * caller scans until a step other than `Frame`, then passes the good offset and the scanned size
 * to `cut_torn_tail`.
 */
#include "platform/frame.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/fs.hpp"
#include "platform/tail_judge.hpp"

namespace quorvex::platform::frame {
namespace {

// Least amount asked of the file at once, 1 MiB where the file still holds that much, so that many
// small frames share one `pread`.
constexpr size_t kReadChunk = 1 << 20;

void put_le32(uint8_t* p, uint32_t v) {
  // Lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

bool write_head(uint8_t* head, uint64_t payload_size, uint32_t crc) {
  if (payload_size > kMaxPayload) return false;
  put_le32(head, static_cast<uint32_t>(payload_size));
  put_le32(head + 4, crc);
  return true;
}

// `payload` must not point into `out`, since growing `out` may move its bytes. The size is checked
// before the resize, so a refusal leaves `out` as it was and the result of `write_head` needs no
// check.
bool append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return false;
  const size_t at = out.size();
  out.resize(at + kHeaderSize);
  write_head(out.data() + at, payload.size(), crc32(payload));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

bool seal_frame(std::span<uint8_t> frame) {
  // Must come before `subspan`, whose offset may not exceed the size. A frame of exactly 8 bytes
  // passes and is sealed with an empty payload.
  if (frame.size() < kHeaderSize) return false;
  auto payload = frame.subspan(kHeaderSize);
  if (payload.size() > kMaxPayload) return false;
  return write_head(frame.data(), payload.size(), crc32(payload));
}

Header decode_header(const uint8_t* p) { return Header{get_le32(p), get_le32(p + 4)}; }

std::string damage_detail(const Step& step) {
  switch (step.status) {
    case Status::CrcMismatch:
      return fmt::format("crc mismatch at offset {}: expected {:08x}, got {:08x}", step.offset,
                         step.stored_crc, step.computed_crc);
    case Status::LengthDamaged:
      return fmt::format(
          "length at offset {} states {} bytes, past the end of the file, but the bytes after its "
          "header match its checksum {:08x}: the length is damaged",
          step.offset, step.length, step.stored_crc);
    case Status::Damaged:
      return fmt::format(
          "length at offset {} states {} bytes, past the end of the file, but valid frames follow "
          "from offset {}: the log is damaged, not torn",
          step.offset, step.length, step.later);
    case Status::NotJudged:
      return not_judged_detail(step);
    default:
      return {};
  }
}

std::string not_judged_detail(const Step& step) {
  // The offset doubles as the size to cut to, because everything before it was read and verified.
  return fmt::format(
      "the frame at offset {0} states {1} bytes, past the end of the file, and the bytes after it "
      "hold too many checksum-valid frames to be judged safely; nothing was cut. Copy the data "
      "directory, then inspect it from offset {0}; cutting the file to {0} bytes drops that frame "
      "and everything after it.",
      step.offset, step.length);
}

FileReader::FileReader(int fd, uint64_t file_size, const RecordCheck* check)
    : fd_(fd), file_size_(file_size), check_(check) {}

std::expected<Step, IoError> FileReader::judged(Step step) {
  if (check_ == nullptr) return step;
  // `pread` leaves the descriptor's file position alone. The count may be short, and 0 means the
  // end of the file.
  detail::ReadAt read = [fd = fd_](uint64_t offset,
                                   std::span<uint8_t> out) -> std::expected<size_t, IoError> {
    for (;;) {
      ssize_t got = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return std::unexpected(IoError::last());
    }
  };
  auto verdict = detail::judge_tail(read, file_size_, good_, *check_);
  if (!verdict) return std::unexpected(verdict.error());
  switch (verdict->tail) {
    // Keeps the `TornPayload` that `next` set before calling.
    case detail::Tail::Torn:
      break;
    case detail::Tail::LengthDamaged:
      step.status = Status::LengthDamaged;
      break;
    case detail::Tail::Damaged:
      step.status = Status::Damaged;
      step.later = verdict->later;
      break;
    case detail::Tail::NotJudged:
      step.status = Status::NotJudged;
      break;
  }
  return step;
}

// May move or reallocate the buffer, which ends the life of the payload span from the previous
// step. A result below `n` means that the file ended first.
std::expected<size_t, IoError> FileReader::fill(size_t n) {
  size_t at = static_cast<size_t>(good_ - buf_offset_);
  if (buf_len_ - at >= n) return n;
  // Keep the unread bytes at the front of the buffer, then read more behind them.
  if (at > 0) {
    std::memmove(buf_.data(), buf_.data() + at, buf_len_ - at);
    buf_len_ -= at;
    buf_offset_ = good_;
  }
  uint64_t end = buf_offset_ + buf_len_;
  uint64_t file_left = file_size_ > end ? file_size_ - end : 0;
  // Reads ahead at least a chunk but never past the measured size: an 8-byte request with an empty
  // buffer and 300 bytes left asks for 300, and a 3 MiB one asks for 3 MiB if the file has it.
  size_t want = static_cast<size_t>(
      std::min<uint64_t>(std::max<uint64_t>(n - buf_len_, kReadChunk), file_left));
  if (buf_.size() < buf_len_ + want) buf_.resize(buf_len_ + want);
  while (buf_len_ < n && want > 0) {
    ssize_t got =
        ::pread(fd_, buf_.data() + buf_len_, want, static_cast<off_t>(buf_offset_ + buf_len_));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (got == 0) break;  // the file is shorter than it was
    buf_len_ += static_cast<size_t>(got);
    want -= static_cast<size_t>(got);
  }
  return std::min(buf_len_, n);
}

std::expected<Step, IoError> FileReader::next() {
  Step step;
  step.offset = good_;
  auto have = fill(kHeaderSize);
  if (!have) return std::unexpected(have.error());
  // Nothing after the last frame: the step keeps its default status, `End`.
  if (*have == 0) return step;
  if (*have < kHeaderSize) {
    step.status = Status::TornHeader;
    return step;
  }
  Header h = decode_header(buf_.data() + (good_ - buf_offset_));
  step.length = h.length;
  step.stored_crc = h.crc;
  uint64_t after_header = file_size_ > good_ + kHeaderSize ? file_size_ - good_ - kHeaderSize : 0;
  // Checked before `fill` sizes the buffer, so a damaged length cannot cause a huge allocation. In
  // a 100-byte file with the good offset at 40, 52 bytes follow the header: a length of 52 is
  // read, 53 is not.
  if (h.length > after_header) {
    step.status = Status::TornPayload;
    return judged(step);
  }
  size_t total = kHeaderSize + static_cast<size_t>(h.length);
  have = fill(total);
  if (!have) return std::unexpected(have.error());
  if (*have < total) {
    // The file became shorter than it was measured: a torn tail for now, which the cut refuses.
    step.status = Status::TornPayload;
    return step;
  }
  // The position is worked out again because the second `fill` may have moved the bytes.
  std::span<const uint8_t> payload(buf_.data() + (good_ - buf_offset_) + kHeaderSize, h.length);
  step.computed_crc = crc32(payload);
  if (step.computed_crc != h.crc) {
    step.status = Status::CrcMismatch;
    return step;
  }
  step.status = Status::Frame;
  step.payload = payload;
  // The only place the good offset advances; after any other step it still marks where the
  // unaccepted bytes begin.
  good_ += total;
  return step;
}

std::expected<TailCut, IoError> cut_torn_tail(int fd, uint64_t good_offset, uint64_t scanned_size) {
#ifdef QX_TEST_HOOKS
  if (before_tail_cut_for_test) before_tail_cut_for_test();
#endif
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::custom(EINVAL, "not a regular file"));
  auto now = static_cast<uint64_t>(st.st_size);
  // Compared before the good offset, so a file that changed length is reported as changed even if
  // it now ends at or before that offset.
  if (now != scanned_size) return TailCut::FileChanged;
  if (now <= good_offset) return TailCut::NothingLeft;
  if (auto cut = fs::truncate_fd(fd, good_offset); !cut) return std::unexpected(cut.error());
  // Truncating does not move the file position; left beyond the new end, a later plain write would
  // leave a gap of zeros.
  if (::lseek(fd, static_cast<off_t>(good_offset), SEEK_SET) < 0) {
    return std::unexpected(IoError::last());
  }
  if (auto s = fs::full_sync(fd); !s) return std::unexpected(s.error());
  return TailCut::Cut;
}

}  // namespace quorvex::platform::frame
