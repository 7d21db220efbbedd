// Fuzz target: one derived transform, and the same bytes as a sheet kind; whatever reads must
// write and read back as an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sheet/meta/transform_codec.hpp"
#include "sheet/meta/transform_elements.hpp"

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  auto t = meta::read_record_item(in, meta::cbor_read_derived_transform);
  if (t) {
    std::vector<uint8_t> out;
    meta::CborWriter w(out);
    meta::cbor_write_derived_transform(w, *t);
    auto back = meta::read_record_item(out, meta::cbor_read_derived_transform);
    if (!back || !(*back == *t)) std::abort();
  } else {
    (void)t.error().message();
  }
  auto f = meta::read_record_item(in, meta::cbor_read_select_filter);
  if (f) {
    std::vector<uint8_t> out;
    meta::CborWriter w(out);
    meta::cbor_write_select_filter(w, *f);
    auto back = meta::read_record_item(out, meta::cbor_read_select_filter);
    if (!back || !(*back == *f)) std::abort();
  }
  return 0;
}
