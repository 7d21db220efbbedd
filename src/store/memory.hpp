// `MemoryStore`: the record store's key-value map held in memory, recovered from the newest
// snapshot and the write-ahead log, with every change appended and synced before it is applied.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "store/backend.hpp"
#include "store/key.hpp"
#include "store/wal.hpp"

namespace quorvex::store {

// What `open` recovered, as it logs it.
struct RecoveryStats {
  uint64_t from_snapshot = 0;
  uint64_t from_wal_put = 0;
  uint64_t from_wal_delete = 0;
  uint64_t from_wal_checkpoint = 0;
  uint64_t total = 0;
  double recovery_seconds = 0;
};

// What a recovery found, for a caller that needs the counts and not the values.
struct StoreCensus {
  uint64_t num_keys = 0;   // what `MemoryStore::len` would answer
  uint64_t wal_bytes = 0;  // what `MemoryStore::wal_size_bytes` would answer
  RecoveryStats recovery;
};

// A shared handle: copies refer to one store, released with the last copy. Every operation may
// be called from any thread.
class MemoryStore {
 public:
  // Creates `data_dir` (the log directory), restores the newest snapshot from `backend`, replays
  // `<data_dir>/wal.bin` on top and opens the log writer. Nothing is visible before it returns.
  // With `LogAccess::kRead` nothing is created and the log is only read (`wal::replay_each`: a
  // torn tail is left, with a warning saying where a writing open would cut); the store then has
  // no writer, and `put`, `remove` and `write_batch` fail (`Io`, EBADF) without changing anything.
  static StoreResult<MemoryStore> open(const std::filesystem::path& data_dir,
                                       std::shared_ptr<const Backend> backend,
                                       platform::LogAccess access = platform::LogAccess::kWrite);

  // Recovers the store exactly as `open` does (the same directories and log file created, the same
  // checks, errors, warnings and tail cut, the same recovery event and metrics) but keeps only the
  // keys: one pass over the log, with no value copied out of it. Memory follows the number of keys,
  // not the size of the data. The log writer is opened, measured and closed again; with
  // `LogAccess::kRead`, as in `open`, none is, and `wal_bytes` is the length of the log's whole
  // frames.
  static StoreResult<StoreCensus> census(const std::filesystem::path& data_dir,
                                         std::shared_ptr<const Backend> backend,
                                         platform::LogAccess access = platform::LogAccess::kWrite);

  // A copy of the value, or nothing when the key is absent. Fails only when shut down.
  StoreResult<std::optional<Bytes>> get(const StoreKey& key) const;
  // Appends and syncs a `Put`, then stores the value. On failure the map is unchanged.
  StoreResult<void> put(StoreKey key, Bytes value);
  // Appends and syncs a `Delete`, then removes the key (an absent key still logs a record).
  StoreResult<void> remove(const StoreKey& key);
  // Appends `ops` as one `Batch` record and syncs it once, then applies them in order (a later
  // operation on a key wins). The record reaches the log whole or not at all, and on failure the
  // map is unchanged. An empty list writes nothing.
  StoreResult<void> write_batch(std::vector<BatchOp> ops);

  // The number of keys (not a snapshot across shards while writers run).
  uint64_t len() const;
  // The log's length at open plus L + 8 for every frame appended since (without a writer, the
  // length of its whole frames).
  uint64_t wal_size_bytes() const;
  // True after a failed write whose record could not be taken back off the log: it may or may not
  // be there, and the next open may apply it (`WalWriter::in_doubt`).
  bool wal_in_doubt() const;

  const RecoveryStats& recovery() const;
  size_t shard_count() const;
  // Makes `get`, `put` and `remove` fail with `ShutDown`; `len` and `wal_size_bytes` still answer.
  void shut_down();

  // The store's state; defined where the store is implemented.
  struct Inner;

 private:
  explicit MemoryStore(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// Four times the processors online, rounded up to a power of two (1 processor when unknown).
size_t default_shard_count();

}  // namespace quorvex::store
