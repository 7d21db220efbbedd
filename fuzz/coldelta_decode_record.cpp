// Fuzz target: one column-log frame payload through `decode_record` (envelope routing, every CBOR
// record reader, the legacy fallback). A decoded record must survive a write and a read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "columnar/codec/codec.hpp"
#include "platform/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::columnar;
  auto rec = codec::decode_record(std::span<const uint8_t>(data, size));
  if (!rec) {
    (void)rec.error().message();
    return 0;
  }
  std::vector<uint8_t> frame;
  if (!codec::encode_record(*rec, frame)) std::abort();
  auto back = codec::decode_record(
      std::span<const uint8_t>(frame).subspan(quorvex::platform::frame::kHeaderSize));
  if (!back || !(*back == *rec)) std::abort();
  return 0;
}
