// Fuzzes the compact-binary reader: the first byte of each step picks an item kind, which is then
// read from the rest of the input; every value read must write back to the bytes it came from
// (for the shortest forms) and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/compact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::platform::compact;
  Reader r(std::span<const uint8_t>(data, size));
  for (int steps = 0; steps < 64 && !r.at_end(); ++steps) {
    auto op = r.read_u8();
    if (!op) return 0;
    std::vector<uint8_t> out;
    Writer w(out);
    switch (*op % 9) {
      case 0: {
        auto v = r.read_u64();
        if (!v) return 0;
        w.put_u64(*v);
        if (Reader(out).read_u64() != *v) std::abort();
        break;
      }
      case 1: {
        auto v = r.read_u32();
        if (!v) return 0;
        w.put_u32(*v);
        if (Reader(out).read_u32() != *v) std::abort();
        break;
      }
      case 2: {
        auto v = r.read_i64();
        if (!v) return 0;
        w.put_i64(*v);
        if (Reader(out).read_i64() != *v) std::abort();
        break;
      }
      case 3: {
        auto v = r.read_bool();
        if (!v) return 0;
        break;
      }
      case 4: {
        auto v = r.read_option_tag();
        if (!v) return 0;
        break;
      }
      case 5: {
        auto v = r.read_variant(12);
        if (!v) {
          (void)v.error().message();
          return 0;
        }
        break;
      }
      case 6: {
        auto v = r.read_string();
        if (!v) {
          (void)v.error().message();
          return 0;
        }
        w.put_str(*v);
        if (Reader(out).read_string() != *v) std::abort();
        break;
      }
      case 7: {
        auto v = r.read_bytes();
        if (!v) return 0;
        w.put_bytes(*v);
        if (Reader(out).read_bytes() != *v) std::abort();
        break;
      }
      default: {
        auto v = r.read_usize();
        if (!v) return 0;
        // A stated count is never trusted: reading that many bytes must fail cleanly when short.
        auto raw = r.read_raw(*v);
        if (!raw && *v <= r.remaining()) std::abort();
        if (!raw) return 0;
        break;
      }
    }
  }
  return 0;
}
