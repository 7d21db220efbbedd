// Fuzzes the snapshot manifest reader and the snapshot blob decoder over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "store/manifest.hpp"
#include "store/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::store;
  std::span<const uint8_t> bytes(data, size);
  auto manifest = parse_manifest(bytes);
  if (!manifest) (void)manifest.error().size();
  SnapshotEntries entries;
  (void)snapshot::decode_blob(bytes, SnapshotFileKind{}, entries);
  SnapshotFileKind sheet;
  sheet.kind = SnapshotFileKind::Kind::Sheet;
  entries.clear();
  (void)snapshot::decode_blob(bytes, sheet, entries);
  return 0;
}
