// Fuzz target: a record's cell list (pairs of header id and value) and a header-id -> value map.
#include <cstddef>
#include <cstdint>
#include <span>

#include "types/cell_codec.hpp"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  for (auto policy :
       {platform::cbor::ShapePolicy::kLenient, platform::cbor::ShapePolicy::kStrict}) {
    platform::cbor::CborReader r(in, policy);
    auto cells = types::cbor_read_cells(r);
    if (!cells) (void)cells.error().message();
    platform::cbor::CborReader m(in, policy);
    auto map = types::cbor_read_cell_values(m);
    if (!map) (void)map.error().message();
  }
  return 0;
}
