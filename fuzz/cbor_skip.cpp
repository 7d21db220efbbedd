// Fuzz target: walks one arbitrary CBOR item with the skipping reader, and reads the same bytes
// as a text, an integer and a list, so every head and string path meets malformed input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/cbor/read.hpp"

using namespace quorvex::platform::cbor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  {
    CborReader r(in);
    (void)skip_value(r);
  }
  {
    CborReader r(in);
    auto t = read_text(r);
    if (!t) (void)t.error().message();
  }
  {
    CborReader r(in);
    (void)read_i64(r);
  }
  {
    CborReader r(in);
    (void)read_list<uint64_t>(r, read_u64, [](uint8_t b) -> CborResult<uint64_t> { return b; });
  }
  return 0;
}
