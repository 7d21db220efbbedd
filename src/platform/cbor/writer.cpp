// Canonical CBOR heads and items.
#include "platform/cbor/writer.hpp"

namespace quorvex::platform::cbor {

void CborWriter::head(uint8_t major, uint64_t arg) {
  const uint8_t mt = static_cast<uint8_t>(major << 5);
  if (arg < 24) {
    out_.push_back(static_cast<uint8_t>(mt | arg));
    return;
  }
  int n;
  uint8_t ai;
  if (arg <= 0xFF) {
    n = 1;
    ai = 24;
  } else if (arg <= 0xFFFF) {
    n = 2;
    ai = 25;
  } else if (arg <= 0xFFFFFFFFull) {
    n = 4;
    ai = 26;
  } else {
    n = 8;
    ai = 27;
  }
  out_.push_back(static_cast<uint8_t>(mt | ai));
  for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(arg >> (8 * i)));
}

void CborWriter::int64(int64_t v) {
  if (v >= 0) {
    head(0, static_cast<uint64_t>(v));
  } else {
    head(1, static_cast<uint64_t>(-1 - v));
  }
}

void CborWriter::text(std::string_view s) {
  head(3, s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

void CborWriter::bytes(std::span<const uint8_t> b) {
  head(2, b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

}  // namespace quorvex::platform::cbor
