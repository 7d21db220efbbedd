// Fuzz target: the legacy compact-binary column-record reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "columnar/codec/legacy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::columnar;
  auto rec = codec::read_legacy_record(std::span<const uint8_t>(data, size));
  if (!rec) {
    (void)rec.error().message();
    return 0;
  }
  if (rec->consumed == 0 || rec->consumed > size) std::abort();
  return 0;
}
