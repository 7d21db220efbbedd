// Fuzzes the step-by-step decoding of a snapshot data file: the input is the file as stored (a
// zstd stream). Whatever it holds, the result must be the one of decompressing it whole and
// decoding the blob in one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/zstd.hpp"
#include "store/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex;
  using namespace quorvex::store;
  std::span<const uint8_t> input(data, size);
  SnapshotFileKind kind;
  if (size > 0 && data[0] % 2 == 1) {
    kind.kind = SnapshotFileKind::Kind::Sheet;
    kind.sheet_id = *types::SheetId::from_str("sht_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  }
  // Inputs that inflate past this are skipped before the streamed decoder sees them: a few
  // hundred bytes can inflate to gigabytes, and one such input would take seconds per run. The
  // limit is still several times the decoder's first read, so reads that end inside an entry are
  // reached; its bounded memory on large files is covered by the unit tests.
  constexpr size_t kLimit = 64 << 10;
  auto whole = platform::zstd_decompress(input, kLimit);
  if (!whole && whole.error().find("exceeds limit") != std::string::npos) return 0;
  SnapshotEntries streamed;
  auto decoded =
      snapshot::decode_data_file(input, kind, [&](StoreKey&& k, std::span<const uint8_t> v) {
        streamed.emplace_back(std::move(k), Bytes(v.begin(), v.end()));
      });
  if (!whole) {
    if (decoded || decoded.error().kind() != StoreError::Kind::Io) std::abort();
    return 0;
  }
  SnapshotEntries expected;
  auto blob = snapshot::decode_blob(*whole, kind, expected);
  if (blob.has_value() != decoded.has_value()) std::abort();
  if (!blob && (decoded.error().kind() != StoreError::Kind::Codec ||
                decoded.error().detail() != blob.error())) {
    std::abort();
  }
  if (blob && streamed != expected) std::abort();
  return 0;
}
