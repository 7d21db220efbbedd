// Snapshot restore: the newest "manifest-" object of the backend and the zstd data files it
// lists, decoded into store keys and values. This program writes no snapshots.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "store/backend.hpp"
#include "store/key.hpp"
#include "store/manifest.hpp"
#include "store/wal.hpp"

namespace quorvex::store {

using SnapshotEntries = std::vector<std::pair<StoreKey, Bytes>>;

namespace snapshot {

// The most a data file may decompress to. Decoding keeps only the entry at hand, so this bounds
// time, not memory.
inline constexpr uint64_t kMaxDecompressedBytes = uint64_t{64} << 30;

// Receives one restored entry. The value bytes are borrowed from the decoder and valid only
// during the call: a receiver that keeps them copies them where it keeps values.
using EntrySink = std::function<void(StoreKey&&, std::span<const uint8_t>)>;

// Restores the newest manifest (greatest name byte-wise, ".tmp" names skipped), handing every
// entry of every file to `apply` as it is decoded: files in manifest order, entries in stored
// order, duplicates kept. False when no manifest exists. Data files are decompressed and decoded
// in bounded steps, so memory follows the entries handed over, not the inflated size. Fails on
// the first bad file; entries already handed over then belong to a snapshot that the caller
// must drop whole.
StoreResult<bool> restore_latest_each(const Backend& backend, const EntrySink& apply);

// As `restore_latest_each`, collecting the entries: nothing when no manifest exists.
StoreResult<std::optional<SnapshotEntries>> restore_latest(const Backend& backend);

// Decompresses one data file (`data`, as stored) and hands its entries to `apply` as they are
// decoded. A broken zstd stream is `Io` with an empty path, even when the blob decoded before the
// break; an undecodable blob is `Codec` "snapshot-decode".
StoreResult<void> decode_data_file(std::span<const uint8_t> data, const SnapshotFileKind& kind,
                                   const EntrySink& apply);

// Decodes a decompressed blob of `kind` into `out`; keys of a sheet blob take `kind.sheet_id`.
// The error is the decoder's description of the fault.
std::expected<void, std::string> decode_blob(std::span<const uint8_t> blob,
                                             const SnapshotFileKind& kind, SnapshotEntries& out);

}  // namespace snapshot
}  // namespace quorvex::store
