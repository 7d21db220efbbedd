// Writes a data directory the way the server keeps one: an `oss/` directory for the object
// backend and the record store's log `wal/wal.bin`, appended through the store's own log writer.
// Generators of benchmark and demo data directories feed it key/value records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "store/key.hpp"
#include "store/wal.hpp"

namespace quorvex::bench {

// Appends `Put` and `Delete` records to the log of a new data directory. Records are not synced
// one by one, as the server's writes are: the log is synced once by `finish`, which keeps laying
// down a gigabyte fast; a crash before `finish` leaves a log that replays up to a torn tail.
// Timestamps are deterministic (a fixed start, one millisecond per record), so equal inputs give
// byte-identical logs. Not copyable; one thread at a time.
class DataDirWriter {
 public:
  // Creates `dir`, `dir/oss` and `dir/wal` as needed and opens `dir/wal/wal.bin`. A log that
  // already holds records is refused rather than appended to.
  static store::StoreResult<std::unique_ptr<DataDirWriter>> create(
      const std::filesystem::path& dir);

  DataDirWriter(const DataDirWriter&) = delete;
  DataDirWriter& operator=(const DataDirWriter&) = delete;

  store::StoreResult<void> put(const store::StoreKey& key, std::span<const uint8_t> value);
  store::StoreResult<void> remove(const store::StoreKey& key);
  // Syncs the log to stable storage.
  store::StoreResult<void> finish();

  // Bytes in the log so far (frames included).
  uint64_t wal_bytes() const { return wal_->size_bytes(); }
  uint64_t records() const { return records_; }

 private:
  explicit DataDirWriter(std::shared_ptr<store::WalWriter> wal) : wal_(std::move(wal)) {}
  int64_t next_timestamp() { return kFirstTimestampMs + static_cast<int64_t>(records_++); }

  static constexpr int64_t kFirstTimestampMs = 1'700'000'000'000;
  std::shared_ptr<store::WalWriter> wal_;
  uint64_t records_ = 0;
};

}  // namespace quorvex::bench
