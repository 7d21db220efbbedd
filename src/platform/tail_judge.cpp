#include "platform/tail_judge.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/crc.hpp"
#include "platform/frame.hpp"

namespace quorvex::platform::frame::detail {
namespace {

namespace algebra = crc_algebra;

constexpr size_t kBlock = 32;
// Bytes a window holds past its end, so that the header and payload head of its last offset are
// in it too.
constexpr size_t kMargin = kBlock;
static_assert(kMargin >= kHeaderSize + kHeadBytes);
// A record check is first shown this many of a payload's bytes, then kLookGrowth times more
// each time it asks for more.
constexpr size_t kFirstLook = 32;
constexpr size_t kLookGrowth = 8;
// The fixed charges, in units of `tail_budget` (measured, so that a unit costs about the same time
// on text and on bytes dense with 9-byte frames whose checksum matches): a frame whose checksum
// matched (its checksum, the record check's set-up, the frame after it), and a read (a system
// call).
constexpr uint64_t kCheckCost = 112;
constexpr uint64_t kReadCost = 4096;
// Lengths whose ends are followed at once (2^kLaneBits), and the powers asked for before the wide
// tables pay for themselves.
constexpr int kLaneBits = 4;
constexpr size_t kLanes = size_t{1} << kLaneBits;
constexpr uint64_t kWidePowersAfter = uint64_t{1} << 14;
// The candidates of one length after which that lane's products come from a table
// (`crc_algebra::ProductTable`).
constexpr uint32_t kProductTableAfter = 64;
// Candidates gathered at a time in the second pass.
constexpr size_t kBatch = 256;
// The offsets at the start of a window that choose its far runs (see `FarRuns`); the candidates
// among them, stating one length, that make that length's run worth a read; the lengths a window
// reads runs for; and how many windows' worth of bytes their runs may span together.
constexpr size_t kSample = 4096;
constexpr size_t kFarRunAfter = 256;
constexpr size_t kFarLengths = 4;
constexpr uint64_t kFarWindows = 2;

// The judgement (see `judge_tail`). Every charge is made before the step it pays for; when it
// would pass the budget the judgement stops with `NotJudged`.
class TailJudge {
 public:
  TailJudge(const ReadAt& read, uint64_t size, uint64_t from, const RecordCheck& check,
            uint64_t budget, size_t window)
      : read_(read),
        size_(size),
        from_(from),
        check_(check),
        budget_(budget),
        window_size_(window) {}
  TailJudge(const TailJudge&) = delete;
  TailJudge& operator=(const TailJudge&) = delete;

  std::expected<TailVerdict, IoError> run() {
    auto verdict = judge();
    if (!verdict) return verdict;
    verdict->work = work_;
    verdict->budget = budget_;
    verdict->matched = matched_;
    return verdict;
  }

 private:
  std::expected<TailVerdict, IoError> judge() {
    const auto empty = ask(std::span<const uint8_t>(), true);
    if (!empty) return stopped();
    empty_ok_ = *empty == Reading::Record;
    auto summed = first_pass();
    if (!summed) return std::unexpected(summed.error());
    if (!*summed) return stopped();
    // The bytes after the header, to the end, may be the whole payload under a damaged length.
    if (size_ > from_ + kHeaderSize &&
        algebra::range(after_header_, at_end_,
                       static_cast<uint32_t>(size_ - from_ - kHeaderSize)) == stored_crc_) {
      return TailVerdict{.tail = Tail::LengthDamaged};
    }
    return second_pass();
  }

  // The verdict when the judgement stops early: the input ended before its measured size (a torn
  // tail, which the cut then refuses), or the budget would be passed.
  TailVerdict stopped() const { return TailVerdict{.tail = over_ ? Tail::NotJudged : Tail::Torn}; }

  // Counts `n` units of work; false, counting nothing, when that would pass the budget.
  bool charge(uint64_t n) {
    if (n > budget_ - work_) {
      over_ = true;
      return false;
    }
    work_ += n;
    return true;
  }

  uint64_t block_of(uint64_t at) const { return (at - from_) / kBlock; }
  uint64_t block_start(uint64_t at) const { return at - (at - from_) % kBlock; }

  // Loads window `k` (its bytes and the margin after them, fewer at the end), charging the read.
  // False when the budget stops it or the input ends before `size_`.
  std::expected<bool, IoError> load_window(uint64_t k) {
    const uint64_t start = from_ + k * window_size_;
    const auto want =
        static_cast<size_t>(std::min<uint64_t>(window_size_ + kMargin, size_ - start));
    if (!charge(want + kReadCost)) return false;
    if (window_.size() < want) window_.resize(want);
    win_start_ = start;
    win_len_ = 0;
    while (win_len_ < want) {
      auto got = read_(start + win_len_, std::span(window_.data() + win_len_, want - win_len_));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return false;
      win_len_ += *got;
    }
    return true;
  }
  uint64_t win_end() const { return win_start_ + win_len_; }
  const uint8_t* in_window(uint64_t at) const { return window_.data() + (at - win_start_); }

  // The offsets of the current window tried as frame starts: from `from_ + 1`, those whose header
  // the input holds.
  uint64_t first_offset() const { return std::max(win_start_, from_ + 1); }
  uint64_t offsets_end() const {
    const uint64_t last_start = size_ - kHeaderSize + 1;
    return std::min(win_start_ + window_size_, last_start);
  }

  // Whether the frame at `p` (in the window) is worth its checksum: its stated length fits in the
  // input and its payload may begin a record. Zero-length frames count only when the empty
  // payload is a record; their checksum is then compared as is.
  bool candidate(const uint8_t* q, uint64_t p, uint32_t length) const {
    if (length > size_ - p - kHeaderSize) return false;
    if (length == 0) return empty_ok_;
    return check_.may_begin == nullptr ||
           check_.may_begin(
               std::span<const uint8_t>(q + kHeaderSize, std::min<size_t>(length, kHeadBytes)));
  }

  bool kept(uint64_t block) const { return (kept_marks_[block / 64] >> (block % 64) & 1) != 0; }

  // The candidates of a window that state one length end in a stretch no longer than the window,
  // as far from it as that length: when many do (bytes dense with candidates mostly state a few
  // lengths, one for each position in a period), the second pass reads those stretches once for
  // the window, and their blocks are not kept. A window's stretches are merged where they meet,
  // and span at most `kFarWindows` windows together (and a block each), so that reading them
  // never costs more than `kFarWindows` times the bytes judged. `hi` 0: no stretch.
  struct FarStretch {
    uint64_t lo = std::numeric_limits<uint64_t>::max();
    uint64_t hi = 0;
  };
  using FarRuns = std::array<FarStretch, kFarLengths>;
  // Where a far run of the loaded window is, and where `far_` holds its bytes.
  struct FarPart {
    uint64_t start = 0;
    size_t length = 0;
    size_t at = 0;
  };

  // Where the payload of a candidate at `p` stating `length` ends, when the window (ending at
  // `end`) does not hold its bytes: past it and not on a block's start. Else 0.
  uint64_t far_end_of(uint64_t p, uint32_t length, uint64_t end) const {
    const uint64_t payload_end = p + kHeaderSize + length;
    return payload_end > end && (payload_end - from_) % kBlock != 0 ? payload_end : 0;
  }

  // The lengths that at least `kFarRunAfter` of the candidates at the start of the loaded window
  // state with their payloads ending past it (`end`) (fewer in a small window), most stated first,
  // as long as the stretches where their payloads may end span at most `kFarWindows` windows
  // together; 0 for none.
  std::array<uint32_t, kFarLengths> far_run_lengths(uint64_t end) {
    const uint64_t first = first_offset();
    const uint64_t stop = offsets_end();
    sample_.clear();
    for (uint64_t p = first, last = std::min<uint64_t>(stop, first + kSample); p < last; ++p) {
      const uint8_t* q = in_window(p);
      const uint32_t length = get_le32(q);
      if (candidate(q, p, length) && far_end_of(p, length, end) != 0) sample_.push_back(length);
    }
    std::sort(sample_.begin(), sample_.end());
    // Small windows (tests, fuzzing) hold fewer candidates.
    const size_t after = std::max<size_t>(2, std::min(kFarRunAfter, window_size_ / 16));
    often_.clear();
    for (size_t i = 0; i < sample_.size();) {
      size_t j = i;
      while (j < sample_.size() && sample_[j] == sample_[i]) ++j;
      if (j - i >= after) often_.push_back({j - i, sample_[i]});
      i = j;
    }
    std::sort(often_.begin(), often_.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // Where the payloads of the window's candidates stating `length` may end past `end`.
    auto reach = [&](uint32_t length) {
      const uint64_t lo = std::max(end, first + kHeaderSize + length);
      return FarStretch{lo, std::max(lo, stop - 1 + kHeaderSize + length)};
    };
    std::array<uint32_t, kFarLengths> lengths{};
    FarRuns chosen{};
    size_t count = 0;
    for (const auto& [votes, length] : often_) {
      if (count == kFarLengths) break;
      chosen[count] = reach(length);
      if (span_of(chosen, count + 1) > kFarWindows * window_size_) continue;
      lengths[count++] = length;
    }
    return lengths;
  }

  // Sorts the first `n` stretches of `runs` by start, merges those that meet, and returns the bytes
  // they span; the merged ones come first, the rest have `hi` 0.
  static uint64_t merge(FarRuns& runs, size_t n) {
    std::sort(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(n),
              [](const FarStretch& a, const FarStretch& b) { return a.lo < b.lo; });
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
      if (runs[i].hi == 0) continue;
      if (out > 0 && runs[i].lo <= runs[out - 1].hi) {
        runs[out - 1].hi = std::max(runs[out - 1].hi, runs[i].hi);
      } else {
        runs[out++] = runs[i];
      }
    }
    uint64_t bytes = 0;
    for (size_t i = 0; i < out; ++i) bytes += runs[i].hi - runs[i].lo;
    for (size_t i = out; i < runs.size(); ++i) runs[i] = FarStretch{};
    return bytes;
  }
  static uint64_t span_of(FarRuns runs, size_t n) { return merge(runs, n); }

  // First pass: `blocks_[k]` is the checksum of the bytes from `from_` to `from_ + k * kBlock`;
  // the blocks where a candidate's payload ends outside its window are kept, but for those of the
  // window's far runs.
  std::expected<bool, IoError> first_pass() {
    const uint64_t judged = size_ - from_;
    blocks_.assign(1, 0);
    blocks_.reserve(static_cast<size_t>(judged / kBlock) + 1);
    kept_marks_.assign(static_cast<size_t>(judged / kBlock / 64) + 1, 0);
    kept_.clear();
    far_runs_.clear();
    // The checksum up to the end needs the last, partial block.
    const uint64_t last_block = block_of(size_);
    if ((size_ - from_) % kBlock != 0)
      kept_marks_[last_block / 64] |= uint64_t{1} << (last_block % 64);
    uint32_t crc = 0;
    for (uint64_t k = 0; from_ + k * window_size_ < size_; ++k) {
      auto loaded = load_window(k);
      if (!loaded || !*loaded) return loaded;
      if (k == 0) {
        stored_crc_ = get_le32(window_.data() + 4);
        after_header_ = crc32(std::span(window_.data(), kHeaderSize));
      }
      const size_t span = static_cast<size_t>(std::min<uint64_t>(window_size_, win_len_));
      // The blocks noted by the windows before this one: every note of them is made by now.
      for (size_t at = 0; at < span; at += kBlock) {
        const uint64_t b = block_of(win_start_ + at);
        if (!kept(b)) continue;
        const size_t n = std::min(kBlock, span - at);
        kept_.insert(kept_.end(), window_.data() + at, window_.data() + at + n);
        kept_.resize(kept_.size() + (kBlock - n));
      }
      size_t at = 0;
      for (; at + kBlock <= span; at += kBlock) {
        crc = crc32(std::span(window_.data() + at, kBlock), crc);
        blocks_.push_back(crc);
      }
      if (win_start_ + span == size_) {
        at_end_ = crc32(std::span(window_.data() + at, span - at), crc);
      }
      const uint64_t end = win_end();
      const auto lengths = far_run_lengths(end);
      FarRuns runs{};
      for (uint64_t p = first_offset(), stop = offsets_end(); p < stop; ++p) {
        const uint8_t* q = in_window(p);
        const uint32_t length = get_le32(q);
        if (!candidate(q, p, length)) continue;
        const uint64_t payload_end = far_end_of(p, length, end);
        if (payload_end == 0) continue;
        size_t i = 0;
        while (i < kFarLengths && lengths[i] != length) ++i;
        if (i < kFarLengths) {
          runs[i].lo = std::min(runs[i].lo, payload_end);
          runs[i].hi = std::max(runs[i].hi, payload_end);
          continue;
        }
        const uint64_t b = block_of(payload_end);
        kept_marks_[b / 64] |= uint64_t{1} << (b % 64);
      }
      // Each stretch read from the start of the block its first payload ends in.
      for (FarStretch& r : runs) {
        if (r.hi != 0) r.lo = block_start(r.lo);
      }
      merge(runs, kFarLengths);
      far_runs_.push_back(runs);
    }
    // Where each word's kept blocks begin among `kept_`.
    kept_rank_.resize(kept_marks_.size());
    uint64_t count = 0;
    for (size_t w = 0; w < kept_marks_.size(); ++w) {
      kept_rank_[w] = count;
      count += static_cast<uint64_t>(std::popcount(kept_marks_[w]));
    }
    return true;
  }

  // The bytes of kept block `b`.
  const uint8_t* kept_block(uint64_t b) const {
    const uint64_t below = kept_marks_[b / 64] & ((uint64_t{1} << (b % 64)) - 1);
    const uint64_t index = kept_rank_[b / 64] + static_cast<uint64_t>(std::popcount(below));
    return kept_.data() + index * kBlock;
  }

  // The bytes from `start` (a block start) up to `x` (in that block), from the window, the far
  // run's bytes or a kept block; null when none holds them. `limit`, when given, is set to how far
  // the bytes returned hold the block.
  const uint8_t* block_bytes(uint64_t start, uint64_t x, uint64_t* limit = nullptr) const {
    uint64_t held = start + kBlock;
    const uint8_t* bytes = nullptr;
    if (start >= win_start_ && x <= win_end()) {
      held = std::min(held, win_end());
      bytes = in_window(start);
    } else if (const FarPart* part = far_part(start, x)) {
      held = std::min(held, part->start + part->length);
      bytes = far_.data() + part->at + (start - part->start);
    } else if (kept(block_of(start))) {
      bytes = kept_block(block_of(start));
    }
    if (limit != nullptr) *limit = held;
    return bytes;
  }
  // The far run of the loaded window that holds the bytes from `start` to `x`; null when none.
  const FarPart* far_part(uint64_t start, uint64_t x) const {
    for (size_t i = 0; i < far_parts_; ++i) {
      const FarPart& part = far_part_[i];
      if (start >= part.start && x <= part.start + part.length) return &part;
    }
    return nullptr;
  }

  // Reads the bytes of the far runs of the loaded window (`k`), charging each read; false when
  // the budget stops it or the input ends before `size_`.
  std::expected<bool, IoError> load_far_runs(uint64_t k) {
    far_parts_ = 0;
    const FarRuns& runs = far_runs_[static_cast<size_t>(k)];
    size_t total = 0;
    for (const FarStretch& r : runs) total += r.hi == 0 ? 0 : static_cast<size_t>(r.hi - r.lo);
    if (far_.size() < total) far_.resize(total);
    size_t at = 0;
    for (const FarStretch& r : runs) {
      if (r.hi == 0) break;
      const auto want = static_cast<size_t>(r.hi - r.lo);
      if (!charge(want + kReadCost)) return false;
      size_t got_total = 0;
      while (got_total < want) {
        auto got =
            read_(r.lo + got_total, std::span(far_.data() + at + got_total, want - got_total));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return false;
        got_total += *got;
      }
      far_part_[far_parts_++] = FarPart{.start = r.lo, .length = want, .at = at};
      at += want;
    }
    return true;
  }

  // The checksum from `from_` to `x` where the window or a kept block holds the bytes it needs.
  std::optional<uint32_t> prefix_in_memory(uint64_t x) const {
    const uint64_t start = block_start(x);
    const uint32_t base = blocks_[static_cast<size_t>(block_of(start))];
    const auto n = static_cast<size_t>(x - start);
    if (n == 0) return base;
    const uint8_t* bytes = block_bytes(start, x);
    if (bytes == nullptr) return std::nullopt;
    return ~crc_step(steps_, ~base, bytes, n);
  }

  // A checksum from `from_` moved forward a few bytes at a time: the second pass asks for the
  // prefix at each candidate's payload start, and at its end, mostly a few bytes after the last
  // one asked. Within a block it steps from where it is, through the bytes of that block it found
  // last (valid until `limit`); elsewhere it starts from the block's checksum.
  struct Cursor {
    uint64_t at = std::numeric_limits<uint64_t>::max();  // nowhere yet
    uint32_t reg = 0;                                    // the register: the checksum inverted
    uint64_t start = 0;                                  // the block `bytes` holds
    uint64_t limit = 0;                                  // how far `bytes` holds it
    const uint8_t* bytes = nullptr;
  };
  std::optional<uint32_t> prefix_at(Cursor& c, uint64_t x) const {
    const uint64_t start = block_start(x);
    if (c.at > x || c.at < start) {
      c.at = start;
      c.reg = ~blocks_[static_cast<size_t>(block_of(start))];
    }
    if (c.at < x) {
      if (c.bytes == nullptr || c.start != start || x > c.limit) {
        c.bytes = block_bytes(start, x, &c.limit);
        if (c.bytes == nullptr) return std::nullopt;
        c.start = start;
      }
      c.reg = crc_step(steps_, c.reg, c.bytes + (c.at - start), static_cast<size_t>(x - c.at));
      c.at = x;
    }
    return ~c.reg;
  }
  // Forgets the bytes of the window the cursors found: a new window is loaded.
  void release_cursors() {
    start_cursor_.bytes = nullptr;
    verify_start_.bytes = nullptr;
    verify_end_.bytes = nullptr;
    for (Lane& l : lanes_) l.end.bytes = nullptr;
  }

  // Brings into the cache what the candidates of the batch need beyond the window: the block
  // checksum and kept bytes of their payloads' ends, and their lengths' powers. Loads, not hints,
  // in a loop of their own, so that many are under way at once (the ends are scattered over the
  // judged bytes).
  void touch_ends(size_t count) {
    uint32_t sink = 0;
    const uint64_t end = win_end();
    const bool wide = wide_.built();
    for (size_t i = 0; i < count; ++i) {
      const uint64_t p = batch_[i];
      const uint32_t length = get_le32(in_window(p));
      if (wide) sink ^= wide_.touch(length);
      const uint64_t x = p + kHeaderSize + length;
      if (x <= end) continue;
      const uint64_t b = block_of(x);
      sink ^= blocks_[static_cast<size_t>(b)];
      if (kept(b)) {
        const uint8_t* bytes = kept_block(b);
        sink ^= bytes[0] ^ bytes[kBlock - 1];
      }
    }
    sink_ ^= sink;
  }

  // The `n` bytes at `at`: from the window or a kept block, else read into memory of their own,
  // the read charged. Null when the judgement stops.
  std::expected<const uint8_t*, IoError> fetch(uint64_t at, size_t n) {
    if (at >= win_start_ && at + n <= win_end()) return in_window(at);
    const uint64_t b = block_of(at);
    if (at + n <= block_start(at) + kBlock && kept(b)) {
      return kept_block(b) + (at - block_start(at));
    }
    if (!charge(kReadCost)) return nullptr;
    if (scratch_.size() < n) scratch_.resize(n);
    size_t got_total = 0;
    while (got_total < n) {
      auto got = read_(at + got_total, std::span(scratch_.data() + got_total, n - got_total));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return nullptr;
      got_total += *got;
    }
    return scratch_.data();
  }

  // The checksum from `from_` to `x`, reading what memory does not hold; nothing when the
  // judgement stops.
  std::expected<std::optional<uint32_t>, IoError> prefix(uint64_t x) {
    if (auto c = prefix_in_memory(x)) return c;
    const uint64_t start = block_start(x);
    const auto n = static_cast<size_t>(x - start);
    auto bytes = fetch(start, n);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes == nullptr) return std::nullopt;
    return crc32(std::span(*bytes, n), blocks_[static_cast<size_t>(block_of(start))]);
  }

  // `prefix(x)` through cursor `c` where memory holds the bytes.
  std::expected<std::optional<uint32_t>, IoError> prefix_from(Cursor& c, uint64_t x) {
    if (auto in_memory = prefix_at(c, x)) return in_memory;
    return prefix(x);
  }

  // x^(8n). Once many lengths have been asked for, from the wide tables (built once, 512 KiB),
  // so that bytes stating a different length at every offset cost one product each.
  uint32_t power(uint32_t n) {
    if (!wide_.built()) {
      if (++powers_asked_ < kWidePowersAfter) return algebra::byte_power(n);
      wide_.build();
    }
    return wide_(n);
  }

  // Where the payloads of the candidates that state one length end, and that length's power:
  // the candidates of a stretch of bytes often state one of a few lengths, and the ends of each
  // then move forward as the candidates do.
  struct Lane {
    uint32_t length = 0;
    uint32_t power = algebra::kOne;  // x^(8 length)
    Cursor end;
    uint32_t uses = 0;                               // candidates since `length` was set
    const algebra::ProductTable* product = nullptr;  // once used often: a·power by look-ups
  };
  Lane& lane(uint32_t length) {
    const size_t slot = (length * 0x9E3779B1u) >> (32 - kLaneBits);
    Lane& l = lanes_[slot];
    if (l.length != length) {
      l.length = length;
      l.power = power(length);
      l.end = Cursor{};
      l.uses = 0;
      l.product = nullptr;
    } else if (++l.uses == kProductTableAfter) {
      if (!products_) products_ = std::make_unique<std::array<algebra::ProductTable, kLanes>>();
      (*products_)[slot].build(l.power);
      l.product = &(*products_)[slot];
    }
    return l;
  }
  // a·x^(8 length) for lane `l`.
  static uint32_t times_power(const Lane& l, uint32_t a) {
    if (l.product == nullptr) return algebra::multiply(l.power, a);
    return l.product->times(a);
  }

  // Asks the record check about `bytes`, charging what it spends; nothing when that would pass
  // the budget (the check stopped, and its answer is not used).
  std::optional<Reading> ask(std::span<const uint8_t> bytes, bool whole) {
    CheckMeter meter(budget_ - work_);
    const Reading reading = check_.read(bytes, whole, meter);
    work_ += meter.spent();
    if (meter.stopped()) {
      over_ = true;
      return std::nullopt;
    }
    return reading;
  }

  // Whether the payload of the frame at `at` (whole, checksum matched) is a record: the check is
  // shown its first bytes, and more only while it cannot tell, up to `look_limit`; each look is
  // charged its bytes, the read that brings them and what the check spends on them. Nothing when
  // the judgement stops, which a check that cannot tell from `look_limit` bytes makes it do.
  std::expected<std::optional<bool>, IoError> record(uint64_t at, uint32_t length) {
    if (length == 0) return empty_ok_;
    const uint64_t payload = at + kHeaderSize;
    const uint64_t limit = std::min<uint64_t>(length, look_limit(size_ - from_));
    for (size_t look = static_cast<size_t>(std::min<uint64_t>(limit, kFirstLook));;
         look = static_cast<size_t>(std::min<uint64_t>(limit, uint64_t{look} * kLookGrowth))) {
      if (!charge(look)) return std::nullopt;
      auto bytes = fetch(payload, look);
      if (!bytes) return std::unexpected(bytes.error());
      if (*bytes == nullptr) return std::nullopt;
      const bool whole = look == length;
      const auto reading = ask(std::span(*bytes, look), whole);
      if (!reading) return std::nullopt;
      switch (*reading) {
        case Reading::Record:
          return true;
        case Reading::NotRecord:
          return false;
        case Reading::NeedMore:
          if (whole) return false;
          if (look == limit) {
            over_ = true;
            return std::nullopt;
          }
          break;
      }
    }
  }

  // Whether the frame at `at` verifies: whole, its checksum matches and its payload is a record.
  // Reached only from a frame whose checksum matched, so what it reads is charged. The last
  // answer is kept: the frames that end at one place share it, and the second pass reaches `at`
  // next.
  std::expected<std::optional<bool>, IoError> verifies_at(uint64_t at) {
    if (checked_at_ == at) return checked_sum_ && checked_record_;
    auto head = fetch(at, kHeaderSize);
    if (!head) return std::unexpected(head.error());
    if (*head == nullptr) return std::nullopt;
    const Header h = decode_header(*head);
    bool sum = false;
    bool is_record = false;
    if (h.length <= size_ - at - kHeaderSize) {
      const uint64_t payload = at + kHeaderSize;
      bool may = h.length == 0 ? empty_ok_ : true;
      if (h.length != 0 && check_.may_begin != nullptr) {
        const auto n = static_cast<size_t>(std::min<uint32_t>(h.length, kHeadBytes));
        auto bytes = fetch(payload, n);
        if (!bytes) return std::unexpected(bytes.error());
        if (*bytes == nullptr) return std::nullopt;
        may = check_.may_begin(std::span(*bytes, n));
      }
      if (may) {
        // The frames checked here mostly follow one another: cursors of their own step from the
        // last ones, and memory that does not hold the bytes is read (and charged) as before.
        auto pa = prefix_from(verify_start_, payload);
        if (!pa) return std::unexpected(pa.error());
        if (!pa->has_value()) return std::nullopt;
        auto pb = prefix_from(verify_end_, payload + h.length);
        if (!pb) return std::unexpected(pb.error());
        if (!pb->has_value()) return std::nullopt;
        sum = (**pb ^ times_power(lane(h.length), **pa)) == h.crc;
      }
      if (sum) {
        ++matched_;
        if (!charge(kCheckCost)) return std::nullopt;
        auto r = record(at, h.length);
        if (!r) return std::unexpected(r.error());
        if (!r->has_value()) return std::nullopt;
        is_record = **r;
      }
    }
    checked_at_ = at;
    checked_sum_ = sum;
    checked_record_ = is_record;
    return sum && is_record;
  }

  // Whether the log goes on from the frame at `p` (header `h`, its checksum matched): the file
  // ends right after it or the next frame verifies, and its payload is a record (`known` when
  // already asked).
  std::expected<std::optional<bool>, IoError> starts_chain(uint64_t p, Header h,
                                                           std::optional<bool> known) {
    const uint64_t next = p + kHeaderSize + h.length;
    if (next != size_) {
      if (size_ - next < kHeaderSize) return false;
      auto ok = verifies_at(next);
      if (!ok || !ok->has_value() || !**ok) return ok;
    }
    if (known) return *known;
    return record(p, h.length);
  }

  // Second pass: every offset after `from_`, in order, as the start of the frames that prove
  // damage. An offset whose checksum does not match costs its look-ups and a product, no read.
  std::expected<TailVerdict, IoError> second_pass() {
    for (uint64_t k = 0; from_ + k * window_size_ < size_; ++k) {
      auto loaded = load_window(k);
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) return stopped();
      auto far = load_far_runs(k);
      if (!far) return std::unexpected(far.error());
      if (!*far) return stopped();
      release_cursors();
      // The candidates are gathered a batch at a time, so that what the later ones need from
      // far away is asked of memory while the earlier ones are worked on.
      for (uint64_t p = first_offset(), stop = offsets_end(); p < stop;) {
        const size_t count = gather(p, stop);
        touch_ends(count);
        for (size_t i = 0; i < count; ++i) {
          auto verdict = try_offset(batch_[i]);
          if (!verdict) return std::unexpected(verdict.error());
          if (*verdict) return **verdict;
        }
      }
    }
    return TailVerdict{};
  }

  // Gathers into `batch_` the candidates from `p` on, up to `stop` or until `kBatch` are found;
  // `p` ends past the last offset tried. The loop every offset goes through: it keeps to
  // registers.
  size_t gather(uint64_t& p, uint64_t stop) {
    uint64_t* out = batch_.data();
    size_t count = 0;
    uint64_t at = p;
    for (; at < stop; ++at) {
      const uint8_t* q = in_window(at);
      if (!candidate(q, at, get_le32(q))) continue;
      out[count++] = at;
      if (count == kBatch) {
        ++at;
        break;
      }
    }
    p = at;
    return count;
  }

  // Candidate `p` (in the window) as the start of the frames that prove damage: the verdict when
  // it decides one, else nothing.
  std::expected<std::optional<TailVerdict>, IoError> try_offset(uint64_t p) {
    const uint8_t* q = in_window(p);
    const uint32_t length = get_le32(q);
    const Header h{length, get_le32(q + 4)};
    std::optional<bool> known;
    if (checked_at_ == p) {
      // Checked, and charged, as the frame after an earlier one.
      if (!checked_sum_) return std::nullopt;
      known = checked_record_;
    } else {
      const uint64_t payload = p + kHeaderSize;
      Lane& l = lane(length);
      std::optional<uint32_t> pb = prefix_at(l.end, payload + length);
      if (!pb) {
        // Every block a candidate's payload ends in is in the window or kept; this is only
        // for safety, charged like any read.
        auto read = prefix(payload + length);
        if (!read) return std::unexpected(read.error());
        if (!read->has_value()) return stopped();
        pb = **read;
      }
      const uint32_t pa = *prefix_at(start_cursor_, payload);
      if ((*pb ^ times_power(l, pa)) != h.crc) return std::nullopt;
      ++matched_;
      if (!charge(kCheckCost)) return stopped();
    }
    auto chain = starts_chain(p, h, known);
    if (!chain) return std::unexpected(chain.error());
    if (!chain->has_value()) return stopped();
    if (**chain) return TailVerdict{.tail = Tail::Damaged, .later = p};
    return std::nullopt;
  }

  const ReadAt& read_;
  const uint64_t size_;
  const uint64_t from_;
  const RecordCheck& check_;
  const uint64_t budget_;
  const size_t window_size_;  // a multiple of kBlock
  uint64_t work_ = 0;
  uint64_t matched_ = 0;
  bool over_ = false;
  bool empty_ok_ = false;
  uint32_t stored_crc_ = 0;
  uint32_t after_header_ = 0;  // the checksum of the torn frame's header
  uint32_t at_end_ = 0;        // the checksum from `from_` to the end
  std::vector<uint32_t> blocks_;
  std::vector<uint64_t> kept_marks_;  // a bit per block: its bytes are kept
  std::vector<uint64_t> kept_rank_;   // per word of `kept_marks_`: the kept blocks before it
  std::vector<uint8_t> kept_;         // the kept blocks' bytes, in order, kBlock each
  std::vector<uint8_t> window_;
  uint64_t win_start_ = 0;
  size_t win_len_ = 0;
  std::vector<FarRuns> far_runs_;  // a window's each
  std::vector<uint32_t> sample_;   // the far lengths stated at a window's start, sorted
  std::vector<std::pair<size_t, uint32_t>> often_;  // those stated often: count, length
  std::vector<uint8_t> far_;  // the bytes of the loaded window's far runs, one after another
  std::array<FarPart, kFarLengths> far_part_{};
  size_t far_parts_ = 0;
  std::vector<uint8_t> scratch_;  // bytes read for a frame whose checksum matched
  Cursor start_cursor_;           // at candidates' payload starts
  Cursor verify_start_;           // at the payload starts of the frames after them
  Cursor verify_end_;             // and at their ends
  std::array<Lane, kLanes> lanes_{};
  std::unique_ptr<std::array<algebra::ProductTable, kLanes>> products_;  // the lanes' tables
  std::vector<uint64_t> batch_ = std::vector<uint64_t>(kBatch);          // candidates gathered
  uint32_t sink_ = 0;  // what `touch_ends` loaded, kept so that it loads it
  uint64_t powers_asked_ = 0;
  algebra::WidePowers wide_;
  const CrcStepTables& steps_ = crc_step_tables();
  // The last frame `verifies_at` checked: whether its checksum matched, and its payload is a
  // record.
  uint64_t checked_at_ = std::numeric_limits<uint64_t>::max();
  bool checked_sum_ = false;
  bool checked_record_ = false;
};

}  // namespace

uint64_t read_charge(uint64_t bytes, size_t window) {
  // Two passes, each reading every window with its margin, one read per window; and the second
  // reading a window's far runs: at most kFarLengths reads, spanning no more than kFarWindows
  // windows and a block a run, and none for the last window, whose candidates all end in it.
  const uint64_t windows = (bytes + window - 1) / window;
  return 2 * (bytes + windows * (kMargin + kReadCost)) + kFarWindows * bytes +
         windows * kFarLengths * (kBlock + kReadCost);
}

std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check, uint64_t budget,
                                               size_t window) {
  if (from + kHeaderSize > size) return TailVerdict{.budget = budget};
  window = std::max(kBlock, window / kBlock * kBlock);
  return TailJudge(read, size, from, check, budget, window).run();
}

std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check, uint64_t budget) {
  return judge_tail(read, size, from, check, budget, kWindow);
}

std::expected<TailVerdict, IoError> judge_tail(const ReadAt& read, uint64_t size, uint64_t from,
                                               const RecordCheck& check) {
  return judge_tail(read, size, from, check, tail_budget(size > from ? size - from : 0));
}

TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check,
                       uint64_t budget, size_t window) {
  ReadAt read = [bytes](uint64_t offset, std::span<uint8_t> out) -> std::expected<size_t, IoError> {
    if (offset >= bytes.size()) return size_t{0};
    const size_t n = std::min<size_t>(out.size(), bytes.size() - static_cast<size_t>(offset));
    std::memcpy(out.data(), bytes.data() + offset, n);
    return n;
  };
  auto verdict = judge_tail(read, bytes.size(), from, check, budget, window);
  return verdict ? *verdict : TailVerdict{};
}

TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check,
                       uint64_t budget) {
  return judge_tail(bytes, from, check, budget, kWindow);
}

TailVerdict judge_tail(std::span<const uint8_t> bytes, uint64_t from, const RecordCheck& check) {
  return judge_tail(bytes, from, check, tail_budget(bytes.size() > from ? bytes.size() - from : 0));
}

}  // namespace quorvex::platform::frame::detail
