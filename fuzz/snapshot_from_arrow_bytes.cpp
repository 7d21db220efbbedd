// Fuzz target: `ChunkedColumnStore::from_arrow_bytes` over any bytes. A blob that loads must
// write back, and that blob must load again to a store that writes the same bytes. The first
// bytes, read alone as a sidecar, also exercise both sidecar forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "columnar/chunked.hpp"
#include "columnar/sidecar.hpp"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  const types::SheetId sheet(types::Ulid(1));
  (void)columnar::SnapshotSidecar::deserialize(in);
  auto store = columnar::ChunkedColumnStore::from_arrow_bytes(sheet, in);
  if (!store) {
    (void)store.error().message();
    return 0;
  }
  (void)store->live_entry_ids();
  (void)store->bytes_estimate();
  auto blob = store->to_arrow_bytes(false);
  if (!blob) return 0;  // e.g. rows in a store without columns
  auto again = columnar::ChunkedColumnStore::from_arrow_bytes(sheet, *blob);
  if (!again) std::abort();
  auto blob2 = again->to_arrow_bytes(false);
  if (!blob2 || *blob2 != *blob) std::abort();
  return 0;
}
