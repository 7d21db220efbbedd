// Fuzz target: a stored entry's CBOR item, and the same bytes as an index list; whatever reads
// must be written again (the writer may not refuse it) and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sheet/meta/entry_codec.hpp"

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  auto e = meta::read_entry_item(in);
  if (e) {
    std::vector<uint8_t> out;
    meta::CborWriter w(out);
    if (!meta::cbor_write_entry(w, *e)) std::abort();
    auto back = meta::read_entry_item(out);
    if (!back || !(*back == *e)) std::abort();
  } else {
    (void)e.error().message();
  }
  auto ids = meta::read_entry_ids_item(in);
  if (ids) {
    std::vector<uint8_t> out;
    meta::CborWriter w(out);
    quorvex::types::cbor_write_id_list(w, *ids);
    auto back = meta::read_entry_ids_item(out);
    if (!back || *back != *ids) std::abort();
  }
  return 0;
}
