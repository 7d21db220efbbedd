// Fuzz target: one column-log frame payload through `decode_record` (envelope routing, every CBOR
// record reader, the legacy fallback). A decoded record must survive a write and a read, and a
// decode that skips snapshot bytes must agree with it.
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
  // Skipping a snapshot's bytes must accept and refuse exactly what reading them does.
  auto without =
      codec::decode_record(std::span<const uint8_t>(data, size), codec::SnapshotBytes::kSkip);
  if (rec.has_value() != without.has_value()) std::abort();
  if (!rec) {
    if (rec.error().message() != without.error().message()) std::abort();
    return 0;
  }
  ColumnWalRecord expect = *rec;
  if (auto* snap = std::get_if<ColumnWalRecord::WriteChunkSnapshot>(&expect.body)) {
    // A legacy record carries its bytes whole, skipping or not.
    auto* got = std::get_if<ColumnWalRecord::WriteChunkSnapshot>(&without->body);
    if (got && !got->arrow_ipc_bytes.empty()) got->arrow_ipc_bytes.clear();
    snap->arrow_ipc_bytes.clear();
  }
  if (!(*without == expect)) std::abort();
  std::vector<uint8_t> frame;
  if (!codec::encode_record(*rec, frame)) std::abort();
  auto back = codec::decode_record(
      std::span<const uint8_t>(frame).subspan(quorvex::platform::frame::kHeaderSize));
  if (!back || !(*back == *rec)) std::abort();
  return 0;
}
