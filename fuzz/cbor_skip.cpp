// Fuzz target: walks one arbitrary CBOR item with the skipping reader, and reads the same bytes
// as a text, an integer and a list, so every head and string path meets malformed input; a
// byte list is also skipped, which must agree with reading it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  {
    // A skipped byte list fails where and how a read one fails, or ends where it ends.
    CborReader read(in);
    CborReader skip(in);
    auto got =
        read_list<uint8_t>(read, read_u8, [](uint8_t b) -> CborResult<uint8_t> { return b; });
    auto skipped = skip_byte_list(skip);
    if (got.has_value() != skipped.has_value()) std::abort();
    if (!got && got.error().message() != skipped.error().message()) std::abort();
    if (got && read.offset() != skip.offset()) std::abort();
  }
  return 0;
}
