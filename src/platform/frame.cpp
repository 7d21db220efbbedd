#include "platform/frame.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <queue>

#include "platform/fs.hpp"

namespace quorvex::platform::frame {
namespace {

constexpr size_t kReadChunk = 1 << 20;

void put_le32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

#if defined(__x86_64__)
// CRC-32 of whole 16-byte blocks by carry-less multiplication, folding four blocks at a time
// (Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"): about ten
// times zlib's table-driven speed, and the logs' CRCs are a good part of an operator command's
// time. `len` is a multiple of 16 and at least 64; `crc` and the result are the raw register
// (not inverted).
#define QX_CLMUL __attribute__((target("pclmul,sse4.1")))

QX_CLMUL inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QX_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next),
                       _mm_clmulepi64_si128(x, k, 0x00));
}

QX_CLMUL uint32_t crc32_fold(const uint8_t* buf, size_t len, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(buf + 16);
  __m128i x3 = load(buf + 32);
  __m128i x4 = load(buf + 48);
  buf += 64;
  len -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; len >= 64; buf += 64, len -= 64) {
    x1 = fold(x1, k, load(buf));
    x2 = fold(x2, k, load(buf + 16));
    x3 = fold(x3, k, load(buf + 32));
    x4 = fold(x4, k, load(buf + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  for (; len >= 16; buf += 16, len -= 16) x1 = fold(x1, k, load(buf));

  // 128 bits to 64, then Barrett reduction to 32.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef QX_CLMUL

bool has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  uLong c = crc;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
#if defined(__x86_64__)
  if (left >= 64 && has_clmul()) {
    const size_t whole = left & ~size_t{15};
    c = ~crc32_fold(p, whole, ~crc);
    p += whole;
    left -= whole;
  }
#endif
  // zlib takes a uInt length; feed large inputs in pieces.
  constexpr size_t kPiece = std::numeric_limits<uInt>::max() / 2;
  while (left > 0) {
    size_t n = std::min(left, kPiece);
    c = ::crc32(c, p, static_cast<uInt>(n));
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(c);
}

bool append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return false;
  size_t at = out.size();
  out.resize(at + kHeaderSize);
  put_le32(out.data() + at, static_cast<uint32_t>(payload.size()));
  put_le32(out.data() + at + 4, crc32(payload));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

bool seal_frame(std::span<uint8_t> frame) {
  if (frame.size() < kHeaderSize) return false;
  auto payload = frame.subspan(kHeaderSize);
  if (payload.size() > kMaxPayload) return false;
  put_le32(frame.data(), static_cast<uint32_t>(payload.size()));
  put_le32(frame.data() + 4, crc32(payload));
  return true;
}

Header decode_header(const uint8_t* p) { return Header{get_le32(p), get_le32(p + 4)}; }

Step SpanReader::next() {
  Step step;
  step.offset = pos_;
  uint64_t left = bytes_.size() - pos_;
  if (left == 0) return step;
  if (left < kHeaderSize) {
    step.status = Status::TornHeader;
    return step;
  }
  Header h = decode_header(bytes_.data() + pos_);
  if (h.length > left - kHeaderSize) {
    step.status = Status::TornPayload;
    return step;
  }
  auto payload = bytes_.subspan(pos_ + kHeaderSize, h.length);
  step.stored_crc = h.crc;
  step.computed_crc = crc32(payload);
  if (step.computed_crc != h.crc) {
    step.status = Status::CrcMismatch;
    return step;
  }
  step.status = Status::Frame;
  step.payload = payload;
  pos_ += kHeaderSize + h.length;
  return step;
}

FileReader::FileReader(int fd, uint64_t file_size, RecordCheck judge, Judge which)
    : fd_(fd), file_size_(file_size), judge_(std::move(judge)), which_(which) {}

std::expected<Step, IoError> FileReader::judged(Step step) {
  if (!judge_) return step;
  if (step.status == Status::CrcMismatch && which_ == Judge::Lengths) return step;
  // From the good offset, never from where the stated length leads: a damaged length can point
  // past a whole frame that still verifies.
  auto later = find_later_frame(fd_, good_, file_size_, judge_);
  if (!later) return std::unexpected(later.error());
  if (*later) {
    step.damage = step.status;
    step.status = Status::Damaged;
    step.later = **later;
  }
  return step;
}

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
  if (*have == 0) return step;
  if (*have < kHeaderSize) {
    step.status = Status::TornHeader;
    return step;
  }
  Header h = decode_header(buf_.data() + (good_ - buf_offset_));
  uint64_t after_header = file_size_ > good_ + kHeaderSize ? file_size_ - good_ - kHeaderSize : 0;
  if (h.length > after_header) {
    step.status = Status::TornPayload;
    return judged(step);
  }
  size_t total = kHeaderSize + static_cast<size_t>(h.length);
  have = fill(total);
  if (!have) return std::unexpected(have.error());
  if (*have < total) {
    step.status = Status::TornPayload;
    return judged(step);
  }
  std::span<const uint8_t> payload(buf_.data() + (good_ - buf_offset_) + kHeaderSize, h.length);
  step.stored_crc = h.crc;
  step.computed_crc = crc32(payload);
  if (step.computed_crc != h.crc) {
    step.status = Status::CrcMismatch;
    return judged(step);
  }
  step.status = Status::Frame;
  step.payload = payload;
  good_ += total;
  return step;
}

namespace {

// Reads up to `out.size()` bytes at `offset`; 0 at the end of the input.
using ReadAt = std::function<std::expected<size_t, IoError>(uint64_t, std::span<uint8_t>)>;

constexpr size_t kScanWindow = 64 << 10;
// Candidates whose checksum is still being summed; past this many, the scan finishes those and
// then starts again behind them, so memory stays fixed while the work only grows.
constexpr size_t kMaxPending = 1 << 16;

// The zlib CRC-32 table, for a running checksum advanced one byte at a time.
const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// A frame start whose stated payload fits in the input; its checksum is known once the running
// checksum reaches `end`.
struct Candidate {
  uint64_t end;         // offset just past the payload
  uint64_t start;       // offset of the frame
  uint32_t crc_before;  // running checksum at the payload's first byte
  uint32_t stored_crc;
  bool operator>(const Candidate& other) const { return end > other.end; }
};

class LaterFrameScan {
 public:
  LaterFrameScan(const ReadAt& read, uint64_t size, const RecordCheck& is_record)
      : read_(read),
        size_(size),
        is_record_(is_record),
        window_(static_cast<size_t>(std::min<uint64_t>(kScanWindow, size))) {}

  std::expected<std::optional<uint64_t>, IoError> run(uint64_t first) {
    std::optional<uint64_t> next = first;
    while (next) {
      auto found = round(*next, next);
      if (!found) return std::unexpected(found.error());
      if (*found) return found;
    }
    return std::optional<uint64_t>();
  }

 private:
  // Tries every frame start from `first` on, until `kMaxPending` are open; `resume` is where the
  // next round must begin, or nothing when every start has been tried.
  std::expected<std::optional<uint64_t>, IoError> round(uint64_t first,
                                                        std::optional<uint64_t>& resume) {
    resume.reset();
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> open;
    uint64_t last8 = 0;          // the last eight bytes before `x`, the oldest in the low byte
    uint32_t reg = 0xFFFFFFFFu;  // inverted running checksum of the bytes from `first` to `x`
    bool discovering = true;
    window_start_ = first;
    window_len_ = 0;
    for (uint64_t x = first;; ++x) {
      uint32_t running = ~reg;
      while (!open.empty() && open.top().end == x) {
        Candidate c = open.top();
        open.pop();
        auto ok = verify(c, running);
        if (!ok) return std::unexpected(ok.error());
        if (*ok) return std::optional<uint64_t>(c.start);
      }
      if (discovering && x >= first + kHeaderSize) {
        uint64_t start = x - kHeaderSize;
        if (open.size() >= kMaxPending) {
          resume = start;
          discovering = false;
        } else {
          auto length = static_cast<uint32_t>(last8);
          auto stored = static_cast<uint32_t>(last8 >> 32);
          if (length <= size_ - x) {
            Candidate c{x + length, start, running, stored};
            if (length == 0) {
              auto ok = verify(c, running);
              if (!ok) return std::unexpected(ok.error());
              if (*ok) return std::optional<uint64_t>(c.start);
            } else {
              open.push(c);
            }
          }
        }
      }
      if (x >= size_ || (!discovering && open.empty())) break;
      auto byte = byte_at(x);
      if (!byte) return std::unexpected(byte.error());
      if (!*byte) break;  // the file became shorter than its scanned size
      reg = crc_table()[(reg ^ **byte) & 0xFF] ^ (reg >> 8);
      last8 = (last8 >> 8) | (static_cast<uint64_t>(**byte) << 56);
    }
    return std::optional<uint64_t>();
  }

  std::expected<std::optional<uint8_t>, IoError> byte_at(uint64_t x) {
    if (x >= window_start_ + window_len_) {
      window_start_ = x;
      size_t want = static_cast<size_t>(std::min<uint64_t>(window_.size(), size_ - x));
      auto got = read_(x, std::span(window_.data(), want));
      if (!got) return std::unexpected(got.error());
      window_len_ = *got;
      if (window_len_ == 0) return std::optional<uint8_t>();
    }
    return std::optional<uint8_t>(window_[static_cast<size_t>(x - window_start_)]);
  }

  // The checksum of the payload from the running checksums at its two ends; the payload itself
  // is read only when that matches.
  std::expected<bool, IoError> verify(const Candidate& c, uint32_t running_at_end) {
    uint64_t length = c.end - c.start - kHeaderSize;
    auto shifted =
        static_cast<uint32_t>(::crc32_combine(c.crc_before, 0, static_cast<z_off_t>(length)));
    if ((running_at_end ^ shifted) != c.stored_crc) return false;
    if (length == 0) {
      // Every eight zero bytes make an empty frame whose checksum matches: judge the empty
      // payload once, not once per position of a zero-filled stretch.
      if (!empty_is_record_) empty_is_record_ = is_record_(std::span<const uint8_t>());
      return *empty_is_record_;
    }
    std::vector<uint8_t> payload(static_cast<size_t>(length));
    size_t done = 0;
    while (done < payload.size()) {
      auto got = read_(c.start + kHeaderSize + done, std::span(payload).subspan(done));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return false;
      done += *got;
    }
    return is_record_(payload);
  }

  const ReadAt& read_;
  uint64_t size_;
  const RecordCheck& is_record_;
  std::vector<uint8_t> window_;
  uint64_t window_start_ = 0;
  size_t window_len_ = 0;
  std::optional<bool> empty_is_record_;  // what `is_record_` says of an empty payload
};

}  // namespace

std::expected<std::optional<uint64_t>, IoError> find_later_frame(int fd, uint64_t from,
                                                                 uint64_t file_size,
                                                                 const RecordCheck& is_record) {
  ReadAt read = [fd](uint64_t offset, std::span<uint8_t> out) -> std::expected<size_t, IoError> {
    for (;;) {
      ssize_t got = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return std::unexpected(IoError::last());
    }
  };
  return LaterFrameScan(read, file_size, is_record).run(from + 1);
}

std::optional<uint64_t> find_later_frame(std::span<const uint8_t> bytes, uint64_t from,
                                         const RecordCheck& is_record) {
  ReadAt read = [bytes](uint64_t offset, std::span<uint8_t> out) -> std::expected<size_t, IoError> {
    if (offset >= bytes.size()) return size_t{0};
    size_t n = std::min<size_t>(out.size(), bytes.size() - static_cast<size_t>(offset));
    std::memcpy(out.data(), bytes.data() + offset, n);
    return n;
  };
  auto found = LaterFrameScan(read, bytes.size(), is_record).run(from + 1);
  return found ? *found : std::nullopt;
}

std::expected<bool, IoError> later_valid_frame(int fd, uint64_t from, uint64_t file_size,
                                               const RecordCheck& is_record) {
  auto found = find_later_frame(fd, from, file_size, is_record);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

bool later_valid_frame(std::span<const uint8_t> bytes, uint64_t from,
                       const RecordCheck& is_record) {
  return find_later_frame(bytes, from, is_record).has_value();
}

std::expected<TailCut, IoError> cut_torn_tail(int fd, uint64_t good_offset, uint64_t scanned_size) {
  if (before_tail_cut_for_test) before_tail_cut_for_test();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::custom(EINVAL, "not a regular file"));
  auto now = static_cast<uint64_t>(st.st_size);
  if (now != scanned_size) return TailCut::FileChanged;
  if (now <= good_offset) return TailCut::NothingLeft;
  if (auto cut = fs::truncate_fd(fd, good_offset); !cut) return std::unexpected(cut.error());
  if (::lseek(fd, static_cast<off_t>(good_offset), SEEK_SET) < 0) {
    return std::unexpected(IoError::last());
  }
  if (auto s = fs::full_sync(fd); !s) return std::unexpected(s.error());
  return TailCut::Cut;
}

}  // namespace quorvex::platform::frame
