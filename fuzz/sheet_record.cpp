// Fuzz target: a stored sheet's CBOR item; whatever reads must be written again (the writer may
// not refuse it) and read back as an equal sheet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sheet/meta/sheet_codec.hpp"

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = meta::read_sheet_item(std::span<const uint8_t>(data, size));
  if (!s) {
    (void)s.error().message();
    return 0;
  }
  auto out = meta::cbor_write_sheet(*s);
  if (!out) std::abort();
  auto back = meta::read_sheet_item(std::span<const uint8_t>(*out).subspan(3));
  if (!back || !(*back == *s)) std::abort();
  return 0;
}
