#include "platform/frame.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/frame_internal.hpp"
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
// (Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"): about four
// times zlib's table-driven speed, and the logs' CRCs are a good part of an operator command's
// time. `len` is a multiple of 16 and at least 16 (below 64 one lane is folded: the judgement of
// a torn tail checksums many 32-byte blocks); `crc` and the result are the raw register (not
// inverted).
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
  __m128i x2;
  __m128i k;
  if (len >= 64) {
    x2 = load(buf + 16);
    __m128i x3 = load(buf + 32);
    __m128i x4 = load(buf + 48);
    buf += 64;
    len -= 64;
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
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
  } else {
    // Fewer than four blocks: one lane from the start.
    buf += 16;
    len -= 16;
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  }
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
  if (left >= 16 && has_clmul()) {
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

bool write_head(uint8_t* head, uint64_t payload_size, uint32_t crc) {
  if (payload_size > kMaxPayload) return false;
  put_le32(head, static_cast<uint32_t>(payload_size));
  put_le32(head + 4, crc);
  return true;
}

bool append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return false;
  const size_t at = out.size();
  out.resize(at + kHeaderSize);
  write_head(out.data() + at, payload.size(), crc32(payload));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

bool seal_frame(std::span<uint8_t> frame) {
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
      return fmt::format(
          "length at offset {} states {} bytes, past the end of the file, and the bytes after its "
          "header hold too many frame-like patterns to be judged safely: torn tail or damage, it "
          "is not judged, and nothing is cut",
          step.offset, step.length);
    default:
      return {};
  }
}

namespace detail {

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
  step.length = h.length;
  step.stored_crc = h.crc;
  if (h.length > left - kHeaderSize) {
    step.status = Status::TornPayload;
    return step;
  }
  auto payload = bytes_.subspan(pos_ + kHeaderSize, h.length);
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

namespace {

// ---- checksums of arbitrary ranges ----
//
// With c(a, b) the CRC-32 of the bytes from a to b, c(s, b) = c(s, a)·x^(8(b-a)) + c(a, b) over
// GF(2) modulo the CRC polynomial (the relation zlib's `crc32_combine` uses). Knowing c(s, ·) at
// the start of every block, the checksum of any range costs two partial blocks and a
// multiplication by x^(8n), whatever its length.

// a·b modulo the CRC polynomial, in the reflected form of the checksums (bit 31 is x^0).
uint32_t multmodp_bitwise(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31;
  uint32_t p = 0;
  if (a == 0) return 0;
  for (;;) {
    if ((a & m) != 0) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return p;
}

#if defined(__x86_64__)
// The same by one carry-less multiplication: shifted left by one, the 64-bit product holds x^0 to
// x^31 in its high half and x^32 to x^63 in its low half, which four steps of the byte-wise CRC
// table (each a multiplication by x^8) bring down to 32 bits.
__attribute__((target("pclmul,sse4.1"))) uint32_t multmodp_clmul(uint32_t a, uint32_t b) {
  static const z_crc_t* const table = get_crc_table();
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                               _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  const uint64_t m = static_cast<uint64_t>(_mm_cvtsi128_si64(product)) << 1;
  auto low = static_cast<uint32_t>(m);
  for (int k = 0; k < 4; ++k) low = (low >> 8) ^ static_cast<uint32_t>(table[low & 0xFF]);
  return static_cast<uint32_t>(m >> 32) ^ low;
}
#endif

uint32_t multmodp(uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  if (has_clmul()) return multmodp_clmul(a, b);
#endif
  return multmodp_bitwise(a, b);
}

// x^(8n) for n below 2^32, as four table look-ups (one per byte of n) and their product.
class BytePowers {
 public:
  BytePowers() {
    uint32_t base = 1u << (31 - 8);  // x^8
    for (auto& table : tables_) {
      table[0] = 1u << 31;  // x^0
      for (size_t v = 1; v < 256; ++v) table[v] = multmodp_bitwise(table[v - 1], base);
      base = multmodp_bitwise(table[255], base);
    }
  }
  // x^(8n).
  uint32_t power(uint32_t n) const {
    uint32_t c = 1u << 31;
    for (const auto& table : tables_) {
      if ((n & 0xFF) != 0) c = multmodp(table[n & 0xFF], c);
      n >>= 8;
    }
    return c;
  }

 private:
  std::array<std::array<uint32_t, 256>, 4> tables_{};
};

const BytePowers& byte_powers() {
  static const BytePowers powers;
  return powers;
}

constexpr size_t kBlock = 32;
constexpr size_t kWindow = size_t{1} << 20;      // a multiple of kBlock
constexpr size_t kFarWindow = size_t{64} << 10;  // a multiple of kBlock
// A record check is first shown this many of a payload's bytes, then kLookGrowth times more
// each time it asks for more.
constexpr size_t kFirstLook = 32;
constexpr size_t kLookGrowth = 8;
// The fixed charges, in bytes' worth of work: a candidate's look-ups and multiplications, and a
// read away from the windows (a system call).
constexpr uint64_t kCandidateCost = 64;
constexpr uint64_t kFarReadCost = 4096;

// The judgement of the bytes after a frame whose length runs past the end (see `FileReader`).
// Two passes over them: the first keeps the checksum of every block from the frame's start, the
// second tries every later offset as a frame start. An offset costs a few instructions unless its
// stated length fits and its payload's head may begin a record; such a candidate costs two
// partial blocks' checksums and a multiplication, and only a candidate whose checksum matches is
// shown to the record check, a few bytes first. The bytes a check needs beyond the window being
// walked come from a second, smaller window, moved only when they are not in either. Every step
// is charged to the work budget before it is taken; when it would pass the budget the judgement
// stops with `NotJudged`.
class TailJudge {
 public:
  TailJudge(const ReadAt& read, uint64_t size, uint64_t from, const RecordCheck& check,
            uint64_t budget)
      : read_(read), size_(size), from_(from), check_(check), budget_(budget) {}

  std::expected<TailVerdict, IoError> run() {
    auto verdict = judge();
    if (!verdict) return verdict;
    verdict->work = work_;
    verdict->budget = budget_;
    return verdict;
  }

 private:
  struct Window {
    std::vector<uint8_t> bytes;
    uint64_t start = 0;
    size_t len = 0;
    bool holds(uint64_t at, uint64_t n) const { return at >= start && at + n <= start + len; }
    const uint8_t* at(uint64_t offset) const { return bytes.data() + (offset - start); }
  };

  std::expected<TailVerdict, IoError> judge() {
    auto summed = sum_blocks();
    if (!summed) return std::unexpected(summed.error());
    if (!*summed) return stopped();
    // The bytes after the header, to the end, may be the whole payload under a damaged length.
    const uint64_t after = from_ + kHeaderSize;
    if (size_ > after) {
      auto c = range_crc(after, size_);
      if (!c) return std::unexpected(c.error());
      if (!c->has_value()) return stopped();
      if (**c == stored_crc_) return TailVerdict{Tail::LengthDamaged, 0};
    }
    return find_chain();
  }

  // The verdict when the judgement stops early: the input ended before its measured size (a torn
  // tail, which the cut then refuses), or the budget would be passed.
  TailVerdict stopped() const { return TailVerdict{over_ ? Tail::NotJudged : Tail::Torn, 0}; }

  // Counts `n` units of work; false, counting nothing, when that would pass the budget.
  bool charge(uint64_t n) {
    if (n > budget_ - work_) {
      over_ = true;
      return false;
    }
    work_ += n;
    return true;
  }

  // The block-aligned offset at or before `at`.
  uint64_t block_start(uint64_t at) const { return at - (at - from_) % kBlock; }

  // Fills `w` with the bytes from `at` (up to `cap`, fewer at the end), charging them. False when
  // the budget stops it or the input ends before `size_`.
  std::expected<bool, IoError> load(Window& w, uint64_t at, size_t cap, uint64_t extra_cost) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(cap, size_ - at));
    if (!charge(want + extra_cost)) return false;
    if (w.bytes.size() < want) w.bytes.resize(want);
    w.start = at;
    w.len = 0;
    while (w.len < want) {
      auto got = read_(at + w.len, std::span(w.bytes.data() + w.len, want - w.len));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return false;
      w.len += *got;
    }
    return true;
  }

  // The `n` bytes at `at` (`n` at most `kFarWindow - kBlock`), from the window being walked or
  // the far one, which is moved there when neither holds them. Null when the judgement stops.
  std::expected<const uint8_t*, IoError> view(uint64_t at, size_t n) {
    if (near_.holds(at, n)) return near_.at(at);
    if (!far_.holds(at, n)) {
      auto loaded = load(far_, block_start(at), kFarWindow, kFarReadCost);
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded || !far_.holds(at, n)) return nullptr;
    }
    return far_.at(at);
  }

  // First pass: `blocks_[k]` is the checksum of the bytes from `from_` to `from_ + k * kBlock`.
  std::expected<bool, IoError> sum_blocks() {
    blocks_.assign(1, 0);
    blocks_.reserve(static_cast<size_t>((size_ - from_) / kBlock) + 1);
    uint32_t crc = 0;
    for (uint64_t at = from_; at < size_; at += kWindow) {
      auto loaded = load(near_, at, kWindow, 0);
      if (!loaded || !*loaded) return loaded;
      if (!charge(near_.len)) return false;
      if (at == from_) stored_crc_ = get_le32(near_.bytes.data() + 4);
      for (size_t k = 0; k + kBlock <= near_.len; k += kBlock) {
        crc = crc32(std::span(near_.bytes.data() + k, kBlock), crc);
        blocks_.push_back(crc);
      }
    }
    return true;
  }

  // The checksum of the bytes from `from_` to `x`; nothing when the judgement stops.
  std::expected<std::optional<uint32_t>, IoError> prefix(uint64_t x) {
    const uint64_t start = block_start(x);
    const uint32_t base = blocks_[static_cast<size_t>((start - from_) / kBlock)];
    const auto n = static_cast<size_t>(x - start);
    if (n == 0) return base;
    if (!charge(n)) return std::nullopt;
    auto bytes = view(start, n);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes == nullptr) return std::nullopt;
    return crc32(std::span(*bytes, n), base);
  }

  // x^(8n), the last one kept: the candidates of a stretch of bytes often state one length.
  uint32_t power(uint32_t n) {
    if (n != power_of_) {
      power_of_ = n;
      power_ = byte_powers().power(n);
    }
    return power_;
  }

  // The checksum of the bytes from `a` to `b` (`b - a` below 4 GiB).
  std::expected<std::optional<uint32_t>, IoError> range_crc(uint64_t a, uint64_t b) {
    auto pa = prefix(a);
    if (!pa || !pa->has_value()) return pa;
    auto pb = prefix(b);
    if (!pb || !pb->has_value()) return pb;
    return **pb ^ multmodp(power(static_cast<uint32_t>(b - a)), **pa);
  }

  bool empty_is_record() {
    if (!empty_is_record_) {
      empty_is_record_ = check_.read(std::span<const uint8_t>(), true) == Reading::Record;
    }
    return *empty_is_record_;
  }

  // Whether the frame at `at`, whose header is `h`, is whole and its checksum matches, its first
  // byte allowing a record. Nothing when the judgement stops.
  std::expected<std::optional<bool>, IoError> sound(uint64_t at, Header h) {
    if (h.length > size_ - at - kHeaderSize) return false;
    if (h.length == 0) return empty_is_record() && h.crc == 0;
    const uint64_t payload = at + kHeaderSize;
    if (check_.may_begin != nullptr) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(h.length, kHeadBytes));
      auto head = view(payload, n);
      if (!head) return std::unexpected(head.error());
      if (*head == nullptr) return std::nullopt;
      if (!check_.may_begin(std::span<const uint8_t>(*head, n))) return false;
    }
    auto c = range_crc(payload, payload + h.length);
    if (!c) return std::unexpected(c.error());
    if (!c->has_value()) return std::nullopt;
    return **c == h.crc;
  }

  // Whether the payload of the frame at `at` (whole, checksum matched) is a record: the check is
  // shown its first bytes, and more only while it cannot tell. Nothing when the judgement stops.
  std::expected<std::optional<bool>, IoError> record(uint64_t at, uint32_t length) {
    if (length == 0) return empty_is_record();
    const uint64_t payload = at + kHeaderSize;
    for (size_t look = std::min<size_t>(length, kFirstLook);;
         look = static_cast<size_t>(std::min<uint64_t>(length, uint64_t{look} * kLookGrowth))) {
      if (!charge(look)) return std::nullopt;
      std::span<const uint8_t> bytes;
      if (near_.holds(payload, look) || look <= kFarWindow - kBlock) {
        auto got = view(payload, look);
        if (!got) return std::unexpected(got.error());
        if (*got == nullptr) return std::nullopt;
        bytes = std::span(*got, look);
      } else {
        // Past both windows: read into memory of its own, the read charged before it is made.
        auto loaded = load(big_, payload, look, kFarReadCost);
        if (!loaded) return std::unexpected(loaded.error());
        if (!*loaded) return std::nullopt;
        bytes = std::span(big_.bytes.data(), look);
      }
      const bool whole = look == length;
      switch (check_.read(bytes, whole)) {
        case Reading::Record:
          return true;
        case Reading::NotRecord:
          return false;
        case Reading::NeedMore:
          if (whole) return false;
          break;
      }
    }
  }

  // Whether the frame at `at` (whole, its header read) verifies: its checksum matches and its
  // payload is a record. The last answer is kept: the frames that end at one place share it.
  std::expected<std::optional<bool>, IoError> verifies_at(uint64_t at) {
    if (verified_at_ == at) return verified_;
    auto head = view(at, kHeaderSize);
    if (!head) return std::unexpected(head.error());
    if (*head == nullptr) return std::nullopt;
    const Header h = decode_header(*head);
    auto ok = sound(at, h);
    if (!ok || !ok->has_value()) return ok;
    if (**ok) {
      ok = record(at, h.length);
      if (!ok || !ok->has_value()) return ok;
    }
    verified_at_ = at;
    verified_ = **ok;
    return verified_;
  }

  // Whether the log goes on from the frame at `at` (header `h`, its head already allowed):
  // it verifies, and the file ends right after it or the next frame verifies too.
  std::expected<std::optional<bool>, IoError> starts_chain(uint64_t at, Header h) {
    const uint64_t payload = at + kHeaderSize;
    auto c = range_crc(payload, payload + h.length);
    if (!c) return std::unexpected(c.error());
    if (!c->has_value()) return std::nullopt;
    if (**c != h.crc) return false;
    const uint64_t next = payload + h.length;
    if (next != size_) {
      if (size_ - next < kHeaderSize) return false;
      auto ok = verifies_at(next);
      if (!ok || !ok->has_value() || !**ok) return ok;
    }
    return record(at, h.length);
  }

  // Second pass: every offset after `from_`, in order, as the start of the frames that prove
  // damage.
  std::expected<TailVerdict, IoError> find_chain() {
    const bool empty_ok = empty_is_record();
    uint64_t p = from_ + 1;
    while (p + kHeaderSize <= size_) {
      // Block-aligned, so that the partial block before a payload's start is in the window too.
      auto loaded = load(near_, block_start(p), kWindow, 0);
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) return stopped();
      // Offsets whose header and payload head the window holds; at the end of the input a head
      // may be shorter (its payload is), or absent (its length must then be 0).
      const uint64_t win_end = near_.start + near_.len;
      const uint64_t last =
          win_end == size_ ? size_ - kHeaderSize : win_end - kHeaderSize - kHeadBytes;
      if (last < p) return TailVerdict{};
      for (; p <= last; ++p) {
        const uint8_t* q = near_.at(p);
        const uint32_t length = get_le32(q);
        if (length > size_ - p - kHeaderSize) continue;
        if (length == 0) {
          if (!empty_ok) continue;
        } else if (check_.may_begin != nullptr &&
                   !check_.may_begin(std::span<const uint8_t>(
                       q + kHeaderSize, std::min<size_t>(length, kHeadBytes)))) {
          continue;
        }
        if (!charge(kCandidateCost)) return stopped();
        const Header h{length, get_le32(q + 4)};
        auto chain = starts_chain(p, h);
        if (!chain) return std::unexpected(chain.error());
        if (!chain->has_value()) return stopped();
        if (**chain) return TailVerdict{Tail::Damaged, p};
        // The checks read elsewhere only through the far window; this one is left as it was.
      }
    }
    return TailVerdict{};
  }

  const ReadAt& read_;
  const uint64_t size_;
  const uint64_t from_;
  const RecordCheck& check_;
  const uint64_t budget_;
  uint64_t work_ = 0;
  bool over_ = false;
  uint32_t stored_crc_ = 0;
  std::vector<uint32_t> blocks_;
  Window near_;  // the stretch being walked
  Window far_;   // bytes the checks need elsewhere
  Window big_;   // a record check's look past both
  uint32_t power_of_ = 0;
  uint32_t power_ = 1u << 31;  // x^0
  uint64_t verified_at_ = std::numeric_limits<uint64_t>::max();
  bool verified_ = false;
  std::optional<bool> empty_is_record_;
};

}  // namespace

std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check, uint64_t budget) {
  if (from + kHeaderSize > size) return TailVerdict{};
  return TailJudge(read, size, from, check, budget).run();
}

std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check) {
  return judge_tail(read, size, from, check, tail_budget(size > from ? size - from : 0));
}

TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check,
                       uint64_t budget) {
  ReadAt read = [bytes](uint64_t offset, std::span<uint8_t> out) -> std::expected<size_t, IoError> {
    if (offset >= bytes.size()) return size_t{0};
    const size_t n = std::min<size_t>(out.size(), bytes.size() - static_cast<size_t>(offset));
    std::memcpy(out.data(), bytes.data() + offset, n);
    return n;
  };
  auto verdict = judge_tail(read, bytes.size(), from, check, budget);
  return verdict ? *verdict : TailVerdict{};
}

TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check) {
  return judge_tail(bytes, from, check, tail_budget(bytes.size() > from ? bytes.size() - from : 0));
}

}  // namespace detail

FileReader::FileReader(int fd, uint64_t file_size, const RecordCheck* check)
    : fd_(fd), file_size_(file_size), check_(check) {}

std::expected<Step, IoError> FileReader::judged(Step step) {
  if (check_ == nullptr) return step;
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
  step.length = h.length;
  step.stored_crc = h.crc;
  uint64_t after_header = file_size_ > good_ + kHeaderSize ? file_size_ - good_ - kHeaderSize : 0;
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
  std::span<const uint8_t> payload(buf_.data() + (good_ - buf_offset_) + kHeaderSize, h.length);
  step.computed_crc = crc32(payload);
  if (step.computed_crc != h.crc) {
    step.status = Status::CrcMismatch;
    return step;
  }
  step.status = Status::Frame;
  step.payload = payload;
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
