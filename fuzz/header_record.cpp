// Fuzz target: one header map; whatever reads must write and read back as an equal header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sheet/meta/header_codec.hpp"

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto h = meta::read_record_item(std::span<const uint8_t>(data, size), meta::cbor_read_header);
  if (!h) {
    (void)h.error().message();
    return 0;
  }
  std::vector<uint8_t> out;
  meta::CborWriter w(out);
  meta::cbor_write_header(w, *h);
  auto back = meta::read_record_item(out, meta::cbor_read_header);
  if (!back || !(*back == *h)) std::abort();
  return 0;
}
