// The CBOR pull reader: item heads one at a time over a borrowed byte span, with one head of
// put-back, a nesting budget taken and returned by an RAII guard, and a shape policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/cbor/error.hpp"
#include "platform/record_walk.hpp"

namespace quorvex::platform::cbor {

// Longest name, key or number text the readers take in one piece; longer ones are refused
// before their content is read.
inline constexpr size_t kScratchLimit = 4096;
// Nesting budget at the start of a stored record's reading.
inline constexpr int kDepthBudget = 256;

enum class Major : uint8_t {
  kUnsigned,  // arg = n
  kNegative,  // arg = n, the value is -1-n
  kBytes,     // arg = length unless indefinite
  kText,      // arg = length unless indefinite
  kArray,     // arg = count unless indefinite
  kMap,       // arg = pair count unless indefinite
  kTag,       // arg = tag number
  kSimple,    // arg = simple value (20 false, 21 true, 22 null, 23 undefined)
  kFloat,     // value in `f`
  kBreak,
};

struct Head {
  Major major = Major::kUnsigned;
  bool indefinite = false;
  uint64_t arg = 0;
  double f = 0;
  size_t offset = 0;  // offset of the head's first byte
  uint8_t size = 1;   // encoded length of the head

  bool is_simple(uint64_t v) const { return major == Major::kSimple && arg == v; }
  bool is_null_or_undefined() const { return is_simple(22) || is_simple(23); }
};

// What to do with shapes that the writers never produce (a unit variant named by a one-entry
// map, a payload variant named by a bare text, surplus elements after the last field of an array
// form or a cell pair). The column log and its sidecars are read leniently, as older readers
// did; sheet, header, entry and transform records are read strictly.
enum class ShapePolicy : uint8_t {
  kLenient,  // accept them; an unread item stays in the input for the next read
  kStrict,   // refuse them with a semantic error
};

class CborReader;

// One level of the nesting budget, given back when the guard goes away. Move-only.
class DepthGuard {
 public:
  DepthGuard(DepthGuard&& other) noexcept : reader_(other.reader_) { other.reader_ = nullptr; }
  DepthGuard& operator=(DepthGuard&&) = delete;
  DepthGuard(const DepthGuard&) = delete;
  ~DepthGuard();

 private:
  friend class CborReader;
  explicit DepthGuard(CborReader* r) : reader_(r) {}
  CborReader* reader_;
};

// Reading state for one CBOR item. Borrows the input, which must outlive the reader and every
// view it hands out. Not copyable; one reader belongs to one read on one thread. After an error
// the reader is not used again.
class CborReader {
 public:
  explicit CborReader(std::span<const uint8_t> input, ShapePolicy policy = ShapePolicy::kLenient)
      : input_(input), policy_(policy) {}
  // The input is borrowed: a temporary buffer would dangle.
  CborReader(std::vector<uint8_t>&&, ShapePolicy = ShapePolicy::kLenient) = delete;
  CborReader(const CborReader&) = delete;
  CborReader& operator=(const CborReader&) = delete;

  // Takes the next head (the put-back one first). Input ending inside the head: Io; additional
  // information 28..30, 31 on an integer or tag, a two-byte simple value below 32: Syntax.
  CborResult<Head> next_head() {
    // Fast path: a head whose argument sits in the initial byte (every major type but 7 maps
    // onto `Major` by its number).
    if (!slot_ && pos_ < input_.size() && meter_ == nullptr) {
      const uint8_t ib = input_[pos_];
      if ((ib & 0x1F) < 24 && (ib >> 5) != 7) {
        Head h;
        h.major = static_cast<Major>(ib >> 5);
        h.arg = ib & 0x1F;
        h.offset = pos_++;
        return h;
      }
    }
    return next_head_slow();
  }
  // Gives a taken head back; the next `next_head` returns it. At most one head waits.
  void put_back(const Head& h);
  // Takes `n` raw content bytes; Io when fewer are left. Never called with a head waiting.
  CborResult<std::string_view> take(uint64_t n);

  // Takes up to `max` consecutive unsigned integers below 256 in their shortest forms (a byte
  // below 24, or 0x18 and a byte from 24) into `out`, stopping before anything else and at the
  // end of the input; returns how many. The tight loop of a list of bytes: elements in other
  // forms are left for the head-by-head reader. Never called with a head waiting.
  size_t take_small_uints(uint8_t* out, size_t max);

  // Takes one level of the nesting budget; RecursionLimitExceeded when none is left.
  CborResult<DepthGuard> enter();

  // The input not yet read; empty while a head waits. The view is valid while the input is; a
  // caller that walks it moves past what it walked with `take`.
  std::span<const uint8_t> unread() const {
    return slot_ ? std::span<const uint8_t>() : input_.subspan(pos_);
  }

  // Offset of the next unread byte (a waiting head counts as unread).
  size_t offset() const { return slot_ ? slot_->offset : pos_; }
  size_t remaining() const { return input_.size() - pos_; }
  ShapePolicy policy() const { return policy_; }
  bool strict() const { return policy_ == ShapePolicy::kStrict; }
  int depth_left() const { return depth_; }

  // Makes this a reader that checks rather than builds: every head it takes from the input is
  // charged `frame::kElementCharge` to `meter` first (so every field, list element, skipped entry
  // and what it nests, and chunk of an indefinite-length item), and the readers built on it keep
  // nothing that grows with the input: lists give no elements, texts no content, cells no value.
  // Once the meter refuses a charge, the read fails with `check_stopped()`. The meter is borrowed.
  void check_with(frame::CheckMeter& meter) { meter_ = &meter; }
  bool checking() const { return meter_ != nullptr; }
  // Charges `units` to the meter of a reader that checks (always true for one that builds).
  bool charge(uint64_t units) { return meter_ == nullptr || meter_->charge(units); }

 private:
  friend class DepthGuard;
  CborResult<Head> next_head_slow();
  std::span<const uint8_t> input_;
  size_t pos_ = 0;
  std::optional<Head> slot_;
  int depth_ = kDepthBudget;
  ShapePolicy policy_;
  frame::CheckMeter* meter_ = nullptr;
};

// The error of a read whose meter refused a charge; what it read is not used.
inline CborReadError check_stopped() { return CborReadError::semantic("check stopped"); }

inline DepthGuard::~DepthGuard() {
  if (reader_) ++reader_->depth_;
}

}  // namespace quorvex::platform::cbor
