/*
 * Prints the 128-bit count in decimal, taking digits from the lowest up and then reversing them.
 */
#include "cli/wide_count.hpp"

#include <algorithm>

namespace quorvex::cli {

std::string WideCount::text() const {
  std::string out;
  Value v = value_;
  // Testing after the first digit makes zero print as "0".
  do {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  std::ranges::reverse(out);
  return out;
}

}  // namespace quorvex::cli
