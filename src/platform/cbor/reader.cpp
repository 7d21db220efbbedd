// Head decoding for the CBOR pull reader.
#include "platform/cbor/reader.hpp"

#include <cassert>
#include <cmath>
#include <cstring>

namespace quorvex::platform::cbor {

namespace {

// Decodes CBOR item heads from a borrowed byte span: the initial byte gives the major type and
// additional information, the bytes after it a big-endian argument, and floats of each width end
// up as a double. A put-back head is served before the input, and the raw reads assert that none
// is waiting, because the position already lies past it. The position moves only once a read has
// succeeded.
double half_to_double(uint16_t h) {
  int exp = (h >> 10) & 0x1F;
  int mant = h & 0x3FF;
  double v;
  if (exp == 0) {
    // Zero and subnormals have no implicit leading bit, so 0x0001 gives 2^-24.
    v = std::ldexp(mant, -24);
  } else if (exp != 31) {
    // 1024 restores the implicit leading bit, and 25 is the bias 15 plus 10 mantissa bits: 0x3C00
    // gives 1024 * 2^-10 = 1.
    v = std::ldexp(mant + 1024, exp - 25);
  } else {
    v = mant == 0 ? INFINITY : NAN;
  }
  return (h & 0x8000) ? -v : v;
}

}  // namespace

CborResult<Head> CborReader::next_head_slow() {
  // A waiting head was charged when first taken, so it is not charged again.
  if (slot_) {
    Head h = *slot_;
    slot_.reset();
    return h;
  }
  const size_t start = pos_;
  if (pos_ >= input_.size()) return std::unexpected(CborReadError::io());
  if (meter_ != nullptr && !meter_->charge(frame::kElementCharge)) {
    return std::unexpected(check_stopped());
  }
  const uint8_t ib = input_[pos_];
  const uint8_t mt = ib >> 5;
  const uint8_t ai = ib & 0x1F;
  Head h;
  h.offset = start;
  uint64_t arg = ai;
  size_t extra = 0;
  if (ai >= 24 && ai <= 27) {
    // Values 24 to 27 mean 1, 2, 4 or 8 argument bytes: 0x19 0x01 0xF4 has two, giving 500 and a
    // head size of 3.
    extra = size_t{1} << (ai - 24);
    if (input_.size() - pos_ - 1 < extra) return std::unexpected(CborReadError::io());
    arg = 0;
    for (size_t k = 0; k < extra; ++k) arg = (arg << 8) | input_[pos_ + 1 + k];
  } else if (ai >= 28 && ai <= 30) {
    return std::unexpected(CborReadError::syntax(start));
  }
  h.size = static_cast<uint8_t>(1 + extra);
  h.arg = arg;
  switch (mt) {
    case 0:
    case 1:
    case 6:
      if (ai == 31) return std::unexpected(CborReadError::syntax(start));
      h.major = mt == 0 ? Major::kUnsigned : mt == 1 ? Major::kNegative : Major::kTag;
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      h.major = static_cast<Major>(mt);
      if (ai == 31) {
        h.indefinite = true;
        h.arg = 0;
      }
      break;
    default:  // 7
      if (ai == 31) {
        h.major = Major::kBreak;
      } else if (ai < 24) {
        h.major = Major::kSimple;
      } else if (ai == 24) {
        if (arg < 32) return std::unexpected(CborReadError::syntax(start));
        h.major = Major::kSimple;
      } else {
        h.major = Major::kFloat;
        if (ai == 25) {
          h.f = half_to_double(static_cast<uint16_t>(arg));
        } else if (ai == 26) {
          float f;
          uint32_t bits = static_cast<uint32_t>(arg);
          // The shifts above already put the bits in host order, so copying them gives the value
          // on any endianness.
          std::memcpy(&f, &bits, 4);
          h.f = f;
        } else {
          std::memcpy(&h.f, &arg, 8);
        }
      }
      break;
  }
  pos_ += h.size;
  return h;
}

void CborReader::put_back(const Head& h) {
  assert(!slot_ && "one head of put-back at most");
  slot_ = h;
}

CborResult<std::string_view> CborReader::take(uint64_t n) {
  assert(!slot_);
  // Compared with what is left before anything is touched, so a stored length never overflows
  // the position or causes an allocation.
  if (n > input_.size() - pos_) return std::unexpected(CborReadError::io());
  if (n == 0) return std::string_view();
  std::string_view v(reinterpret_cast<const char*>(input_.data()) + pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return v;
}

size_t CborReader::take_small_uints(uint8_t* out, size_t max) {
  assert(!slot_);
  const uint8_t* p = input_.data() + pos_;
  const uint8_t* const end = input_.data() + input_.size();
  size_t n = 0;
  while (n < max && p < end) {
    const uint8_t b = *p;
    if (b < 24) {
      out[n++] = b;
      p += 1;
    } else if (b == 0x18 && end - p >= 2 && p[1] >= 24) {
      out[n++] = p[1];
      p += 2;
    } else {
      break;
    }
  }
  // Stays unchanged when the first byte does not fit.
  pos_ = static_cast<size_t>(p - input_.data());
  return n;
}

CborResult<DepthGuard> CborReader::enter() {
  if (depth_ <= 0) return std::unexpected(CborReadError::recursion_limit());
  // The guard's destructor gives this level back, once, since moving a guard empties its source.
  --depth_;
  return DepthGuard(this);
}

}  // namespace quorvex::platform::cbor
