// Fuzz target: one CBOR formula error and one reference kind, under both shape policies.
#include <cstddef>
#include <cstdint>
#include <span>

#include "types/cell_codec.hpp"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (auto policy :
       {platform::cbor::ShapePolicy::kLenient, platform::cbor::ShapePolicy::kStrict}) {
    platform::cbor::CborReader r(std::span<const uint8_t>(data, size), policy);
    auto e = types::cbor_read_formula_error(r);
    if (!e) (void)e.error().message();
    platform::cbor::CborReader k(std::span<const uint8_t>(data, size), policy);
    (void)types::cbor_read_ref_kind(k);
  }
  return 0;
}
