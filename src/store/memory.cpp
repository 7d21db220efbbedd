#include "store/memory.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "store/arena.hpp"
#include "store/key_set.hpp"
#include "store/snapshot.hpp"

namespace quorvex::store {
namespace {

constexpr std::string_view kTarget = "quorvex_store::memory";

struct KeyHash {
  uint64_t seed;
  size_t operator()(const StoreKey& k) const { return hash_key(k, seed); }
};

// A value in the map: its bytes in the store's arena, or, while the log is being replayed, where
// in the log they still are (the second pass of the replay copies only the values that are
// still live then).
struct Value {
  static constexpr uint64_t kInArena = UINT64_MAX;
  ValueArena::Ref bytes;  // while pending: only `size` is set
  uint64_t log_offset = kInArena;
};

struct Shard {
  mutable std::shared_mutex mu;
  std::unordered_map<StoreKey, Value, KeyHash> map;
  explicit Shard(uint64_t seed) : map(0, KeyHash{seed}) {}
};

int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

size_t default_shard_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  uint64_t procs = n > 0 ? static_cast<uint64_t>(n) : 1;
  return static_cast<size_t>(std::bit_ceil(procs * 4));
}

struct MemoryStore::Inner {
  std::filesystem::path dir;
  // Null in a store opened with `LogAccess::kRead`: every write is refused.
  uint64_t seed;
  // Holds the bytes of every value in the shards: declared first, so it goes last. Used only
  // while opening and under `write_mu`.
  ValueArena arena;
  std::vector<std::unique_ptr<Shard>> shards;
  std::shared_ptr<WalWriter> wal;
  // The log's length as the recovery left it, for a store without a writer.
  uint64_t wal_bytes = 0;
  std::shared_ptr<const Backend> backend;
  std::atomic<bool> shut_down{false};
  RecoveryStats stats;
  // One write at a time: its append, sync and map change happen together, so the log order
  // and the map agree for every key.
  std::mutex write_mu;

  Shard& shard_for(const StoreKey& key) {
    uint64_t h = hash_key(key, seed ^ 0x5bd1e995u);
    return *shards[h & (shards.size() - 1)];
  }
  const Shard& shard_for(const StoreKey& key) const {
    return const_cast<Inner*>(this)->shard_for(key);
  }
  // The replaced or removed value is released only after it has left the map under the
  // shard's exclusive lock, so no reader is still copying it.
  void insert(StoreKey key, Value value) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mu);
    auto [it, fresh] = s.map.try_emplace(std::move(key), value);
    if (!fresh) {
      arena.release(it->second.bytes);
      it->second = value;
    }
  }
  // As `insert` with a value taking `bytes`, which reuses the room of the value it replaces when
  // they fit there: a rewrite of values of the same size then takes no new memory, and leaves no
  // room behind that only a whole slab's release would give back.
  void insert_copy(StoreKey key, std::span<const uint8_t> bytes) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) {
      s.map.emplace(std::move(key), Value{arena.copy(bytes)});
      return;
    }
    Value& v = it->second;
    if (v.log_offset == Value::kInArena && v.bytes.slab != nullptr &&
        bytes.size() <= v.bytes.size) {
      v.bytes = arena.overwrite(v.bytes, bytes);
      return;
    }
    ValueArena::Ref fresh = arena.copy(bytes);
    arena.release(v.bytes);
    v = Value{fresh};
  }
  void erase(const StoreKey& key) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return;
    arena.release(it->second.bytes);
    s.map.erase(it);
  }
  // The values the log replay left in the log, in log order, each given its room in the arena.
  std::vector<wal::ValueFetch> plan_fetches() {
    std::vector<std::pair<uint64_t, Value*>> pending;
    for (auto& s : shards) {
      for (auto& [key, value] : s->map) {
        if (value.log_offset != Value::kInArena) pending.emplace_back(value.log_offset, &value);
      }
    }
    std::sort(pending.begin(), pending.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<wal::ValueFetch> fetches;
    fetches.reserve(pending.size());
    for (auto& [offset, value] : pending) {
      value->bytes = arena.allocate(value->bytes.size);
      value->log_offset = Value::kInArena;
      fetches.push_back({offset, value->bytes.size, value->bytes.data});
    }
    return fetches;
  }
  uint64_t len() const {
    uint64_t total = 0;
    for (const auto& s : shards) {
      std::shared_lock lock(s->mu);
      total += s->map.size();
    }
    return total;
  }
  StoreResult<void> log_and_apply(const WalRecord& record, auto&& apply) {
    std::lock_guard lock(write_mu);
    if (!wal) {
      return std::unexpected(StoreError::io(dir / "wal.bin", platform::refused_to_reader()));
    }
    if (auto a = wal->append(record); !a) return a;
    if (auto s = wal->sync(); !s) return s;
    apply();
    return {};
  }
};

namespace {

// Applies one log record to `target` (`put(key, value, payload, payload_offset)`, `erase(key)`),
// counting it as the recovery event counts.
template <class Target>
void apply_record(WalRecordView&& rec, std::span<const uint8_t> payload, uint64_t payload_offset,
                  Target& target, RecoveryStats& st) {
  std::visit(
      [&](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, WalPutView>) {
          target.put(std::move(r.key), r.value, payload, payload_offset);
          ++st.from_wal_put;
        } else if constexpr (std::is_same_v<T, WalDelete>) {
          target.erase(r.key);
          ++st.from_wal_delete;
        } else if constexpr (std::is_same_v<T, WalCheckpoint>) {
          ++st.from_wal_checkpoint;
        } else {
          for (auto& op : r.ops) {
            if (auto* p = std::get_if<BatchPutView>(&op)) {
              target.put(std::move(p->key), p->value, payload, payload_offset);
              ++st.from_wal_put;
            } else {
              target.erase(std::get<BatchDelete>(op).key);
              ++st.from_wal_delete;
            }
          }
        }
      },
      std::move(rec));
}

// What a recovery leaves: the log's writer (none with `LogAccess::kRead`) and the log's length.
struct Recovered {
  std::shared_ptr<WalWriter> writer;
  uint64_t wal_bytes = 0;
};

// The recovery that `open` and `census` share: the log directory, the snapshot's entries
// (`target.restore(key, value)`), the log's records on top (`target.replay(path, index, access)`
// reads the log and hands each record to `index`), then the writer, opened on the log.
// `target.len()` counts the keys for the recovery event and the metrics, which are recorded only
// on success. With `LogAccess::kRead` nothing is created, cut or opened for writing.
template <class Target>
StoreResult<Recovered> recover(const std::filesystem::path& data_dir, const Backend& backend,
                               Target& target, RecoveryStats& st, platform::LogAccess access) {
  auto started = std::chrono::steady_clock::now();
  const bool writes = access == platform::LogAccess::kWrite;
  if (writes) {
    if (auto made = platform::fs::create_directories_durably(data_dir); !made) {
      return std::unexpected(StoreError::io(data_dir, made.error()));
    }
  }

  // Entries go straight into the map (a later duplicate replaces an earlier one, as inserting
  // the whole list in order would); if the restore fails, the store is never returned.
  auto restored =
      snapshot::restore_latest_each(backend, [&](StoreKey&& key, std::span<const uint8_t> value) {
        target.restore(std::move(key), value);
        ++st.from_snapshot;
      });
  if (!restored) return std::unexpected(std::move(restored).error());

  std::filesystem::path wal_path = data_dir / "wal.bin";
  auto replayed = target.replay(
      wal_path,
      [&](WalRecordView&& rec, std::span<const uint8_t> payload, uint64_t payload_offset) {
        apply_record(std::move(rec), payload, payload_offset, target, st);
      },
      access);
  if (!replayed) return std::unexpected(std::move(replayed).error());

  Recovered recovered{nullptr, *replayed};
  if (writes) {
    // The log directory may have been removed meanwhile; the writer needs it.
    (void)platform::fs::create_directories_durably(data_dir);
    auto writer = WalWriter::open(wal_path);
    if (!writer) return std::unexpected(std::move(writer).error());
    recovered.writer = std::move(*writer);
    recovered.wal_bytes = recovered.writer->size_bytes();
  }

  auto elapsed = std::chrono::steady_clock::now() - started;
  st.recovery_seconds = std::max(0.0, std::chrono::duration<double>(elapsed).count());
  st.total = target.len();
  platform::log::info(kTarget, "store opened — recovery complete",
                      {{"from_snapshot", std::to_string(st.from_snapshot)},
                       {"from_wal_put", std::to_string(st.from_wal_put)},
                       {"from_wal_delete", std::to_string(st.from_wal_delete)},
                       {"from_wal_checkpoint", std::to_string(st.from_wal_checkpoint)},
                       {"total", std::to_string(st.total)},
                       {"recovery_seconds", fmt::format("{}", st.recovery_seconds)}});
  namespace metrics = platform::metrics;
  metrics::histogram("quorvex_store_recovery_duration_seconds", st.recovery_seconds);
  metrics::counter("quorvex_store_snapshot_loaded_records_total", st.from_snapshot);
  // Labelled kind = "put", "delete", "checkpoint" where a recorder keeps labels.
  metrics::counter("quorvex_store_wal_replayed_records_total", st.from_wal_put);
  metrics::counter("quorvex_store_wal_replayed_records_total", st.from_wal_delete);
  metrics::counter("quorvex_store_wal_replayed_records_total", st.from_wal_checkpoint);
  metrics::counter("quorvex_store_recovery_total", 1);
  return recovered;
}

uint64_t random_seed() {
  return std::random_device{}() | (static_cast<uint64_t>(std::random_device{}()) << 32);
}

// The whole store: snapshot values are copied into the arena at once; the log is read twice, once
// to learn which key ends with which value, then again to copy just those values into the arena,
// so nothing that a later record replaces is ever copied.
struct ValueTarget {
  MemoryStore::Inner& inner;
  void restore(StoreKey&& key, std::span<const uint8_t> value);
  void put(StoreKey&& key, std::span<const uint8_t> value, std::span<const uint8_t> payload,
           uint64_t payload_offset);
  void erase(const StoreKey& key);
  StoreResult<uint64_t> replay(const std::filesystem::path& path, const wal::RecordViewFn& index,
                               platform::LogAccess access);
  uint64_t len() const;
};

// Keys only: a key set, and one pass over the log.
struct KeyTarget {
  KeySet keys;
  void restore(StoreKey&& key, std::span<const uint8_t>) { keys.insert(key); }
  void put(StoreKey&& key, std::span<const uint8_t>, std::span<const uint8_t>, uint64_t) {
    keys.insert(key);
  }
  void erase(const StoreKey& key) { keys.erase(key); }
  StoreResult<uint64_t> replay(const std::filesystem::path& path, const wal::RecordViewFn& index,
                               platform::LogAccess access) {
    return wal::replay_views(path, index, access);
  }
  uint64_t len() const { return keys.size(); }
};

}  // namespace

void ValueTarget::restore(StoreKey&& key, std::span<const uint8_t> value) {
  inner.insert(std::move(key), Value{inner.arena.copy(value)});
}

void ValueTarget::put(StoreKey&& key, std::span<const uint8_t> value,
                      std::span<const uint8_t> payload, uint64_t payload_offset) {
  Value v;
  v.bytes.size = value.size();
  if (!value.empty()) {
    v.log_offset = payload_offset + static_cast<uint64_t>(value.data() - payload.data());
  }
  inner.insert(std::move(key), v);
}

void ValueTarget::erase(const StoreKey& key) { inner.erase(key); }

StoreResult<uint64_t> ValueTarget::replay(const std::filesystem::path& path,
                                          const wal::RecordViewFn& index,
                                          platform::LogAccess access) {
  return wal::replay_values(
      path, index, [&] { return inner.plan_fetches(); }, access);
}

uint64_t ValueTarget::len() const { return inner.len(); }

StoreResult<MemoryStore> MemoryStore::open(const std::filesystem::path& data_dir,
                                           std::shared_ptr<const Backend> backend,
                                           platform::LogAccess access) {
  auto inner = std::make_shared<Inner>();
  inner->dir = data_dir;
  inner->seed = random_seed();
  size_t n = default_shard_count();
  inner->shards.reserve(n);
  for (size_t i = 0; i < n; ++i) inner->shards.push_back(std::make_unique<Shard>(inner->seed));
  inner->backend = std::move(backend);
  ValueTarget target{*inner};
  auto recovered = recover(data_dir, *inner->backend, target, inner->stats, access);
  if (!recovered) return std::unexpected(std::move(recovered).error());
  inner->wal = std::move(recovered->writer);
  inner->wal_bytes = recovered->wal_bytes;
  return MemoryStore(std::move(inner));
}

StoreResult<StoreCensus> MemoryStore::census(const std::filesystem::path& data_dir,
                                             std::shared_ptr<const Backend> backend,
                                             platform::LogAccess access) {
  KeyTarget target{KeySet(random_seed())};
  StoreCensus census;
  auto recovered = recover(data_dir, *backend, target, census.recovery, access);
  if (!recovered) return std::unexpected(std::move(recovered).error());
  census.num_keys = target.len();
  census.wal_bytes = recovered->wal_bytes;
  return census;
}

StoreResult<std::optional<Bytes>> MemoryStore::get(const StoreKey& key) const {
  if (inner_->shut_down.load()) return std::unexpected(StoreError::shut_down());
  const Shard& s = inner_->shard_for(key);
  std::shared_lock lock(s.mu);
  auto it = s.map.find(key);
  if (it == s.map.end()) return std::optional<Bytes>();
  auto bytes = it->second.bytes.bytes();
  return std::optional<Bytes>(std::in_place, bytes.begin(), bytes.end());
}

StoreResult<void> MemoryStore::put(StoreKey key, Bytes value) {
  if (inner_->shut_down.load()) return std::unexpected(StoreError::shut_down());
  WalRecord record = WalPut{key, value, now_unix_ms()};
  return inner_->log_and_apply(record, [&] { inner_->insert_copy(std::move(key), value); });
}

StoreResult<void> MemoryStore::remove(const StoreKey& key) {
  if (inner_->shut_down.load()) return std::unexpected(StoreError::shut_down());
  WalRecord record = WalDelete{key, now_unix_ms()};
  return inner_->log_and_apply(record, [&] { inner_->erase(key); });
}

StoreResult<void> MemoryStore::write_batch(std::vector<BatchOp> ops) {
  if (inner_->shut_down.load()) return std::unexpected(StoreError::shut_down());
  if (ops.empty()) return {};
  WalRecord record = WalBatch{std::move(ops), now_unix_ms()};
  return inner_->log_and_apply(record, [&] {
    for (BatchOp& op : std::get<WalBatch>(record).ops) {
      if (auto* put = std::get_if<BatchPut>(&op)) {
        inner_->insert_copy(std::move(put->key), put->value);
      } else {
        inner_->erase(std::get<BatchDelete>(op).key);
      }
    }
  });
}

uint64_t MemoryStore::len() const { return inner_->len(); }
uint64_t MemoryStore::wal_size_bytes() const {
  return inner_->wal ? inner_->wal->size_bytes() : inner_->wal_bytes;
}
bool MemoryStore::wal_in_doubt() const { return inner_->wal && inner_->wal->in_doubt(); }
const RecoveryStats& MemoryStore::recovery() const { return inner_->stats; }
size_t MemoryStore::shard_count() const { return inner_->shards.size(); }
void MemoryStore::shut_down() { inner_->shut_down.store(true); }

}  // namespace quorvex::store
