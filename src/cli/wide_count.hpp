// Counts that a server sends are 64-bit; what the client adds to them (a line number, a total over
// sheets) must not wrap around and print a small, plausible, wrong number. A `WideCount` holds
// 128 bits, so that any sum of up to 2^64 such counts is exact, and prints in decimal.
#pragma once

#include <cstdint>
#include <string>

namespace quorvex::cli {

class WideCount {
 public:
  WideCount() = default;
  explicit WideCount(uint64_t value) : value_(value) {}

  WideCount& operator+=(uint64_t n) {
    value_ += n;
    return *this;
  }

  // The exact decimal text, e.g. "18446744073709551617".
  std::string text() const;

  friend bool operator==(const WideCount&, const WideCount&) = default;

 private:
  __extension__ typedef unsigned __int128 Value;
  Value value_ = 0;
};

}  // namespace quorvex::cli
