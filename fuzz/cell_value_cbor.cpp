// Fuzz target: one CBOR cell value under both shape policies; whatever reads must write and read
// back as an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "types/cell_codec.hpp"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (auto policy :
       {platform::cbor::ShapePolicy::kLenient, platform::cbor::ShapePolicy::kStrict}) {
    platform::cbor::CborReader r(std::span<const uint8_t>(data, size), policy);
    auto v = types::cbor_read_cell_value(r);
    if (!v) {
      (void)v.error().message();
      continue;
    }
    std::vector<uint8_t> out;
    platform::cbor::CborWriter w(out);
    types::cbor_write_cell_value(w, *v);
    platform::cbor::CborReader again(out);
    auto back = types::cbor_read_cell_value(again);
    if (!back || !(*back == *v)) std::abort();
  }
  return 0;
}
