// Snapshot restore: the newest "manifest-" object of the backend and the zstd data files it
// lists, decoded into store keys and values. This program writes no snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "store/backend.hpp"
#include "store/key.hpp"
#include "store/manifest.hpp"
#include "store/wal.hpp"

namespace quorvex::store {

using SnapshotEntries = std::vector<std::pair<StoreKey, Bytes>>;

namespace snapshot {

// The largest decompressed data file restore accepts.
inline constexpr size_t kMaxDecompressedBytes = size_t{64} << 30;

// Nothing when no manifest exists; otherwise every entry of every file of the newest manifest
// (greatest name byte-wise, ".tmp" names skipped), files in manifest order, entries in stored
// order, duplicates kept. Fails on the first bad file; nothing partial is returned.
StoreResult<std::optional<SnapshotEntries>> restore_latest(const Backend& backend);

// Decodes a decompressed blob of `kind` into `out`; keys of a sheet blob take `kind.sheet_id`.
std::expected<void, platform::compact::CompactError> decode_blob(std::span<const uint8_t> blob,
                                                                 const SnapshotFileKind& kind,
                                                                 SnapshotEntries& out);

}  // namespace snapshot
}  // namespace quorvex::store
