// Fuzzes the torn-tail look-ahead: the first input byte picks the offset of the frame whose
// length ran past the end, the rest is the log. The answer must agree with trying every offset
// directly, with a stand-in record check (payloads starting with 'r').
#include "platform/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::platform::frame;
  if (size < 1) return 0;
  std::span<const uint8_t> log(data + 1, size - 1);
  uint64_t from = log.empty() ? 0 : data[0] % log.size();
  auto is_record = [](std::span<const uint8_t> p) { return !p.empty() && p[0] == 'r'; };

  bool expected = false;
  for (uint64_t at = from + 1; at + kHeaderSize <= log.size() && !expected; ++at) {
    Header h = decode_header(log.data() + at);
    if (h.length > log.size() - at - kHeaderSize) continue;
    auto payload = log.subspan(at + kHeaderSize, h.length);
    expected = crc32(payload) == h.crc && is_record(payload);
  }
  auto found = find_later_frame(log, from, is_record);
  if (found.has_value() != expected) std::abort();
  if (found && (*found <= from || *found + kHeaderSize > log.size())) std::abort();
  return 0;
}
