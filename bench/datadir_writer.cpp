/*
 * Prepares a data directory and appends key/value records to its log. A writer can be had only
 * through create, which hands over a log of size zero; put and remove then append one stamped
 * record each, and finish syncs them together.
 */
#include "datadir_writer.hpp"

#include <cerrno>

#include "platform/fs.hpp"

namespace quorvex::bench {

store::StoreResult<std::unique_ptr<DataDirWriter>> DataDirWriter::create(
    const std::filesystem::path& dir) {
  for (const auto& sub : {dir / "oss", dir / "wal"}) {
    if (auto made = platform::fs::create_directories_durably(sub); !made) {
      return std::unexpected(store::StoreError::io(sub, made.error()));
    }
  }
  auto wal = store::WalWriter::open(dir / "wal" / "wal.bin");
  if (!wal) return std::unexpected(std::move(wal).error());
  // Opening succeeds on a used log too, so its size decides: anything but zero is refused with
  // EEXIST.
  if ((*wal)->size_bytes() != 0) {
    return std::unexpected(store::StoreError::io(
        (*wal)->path(), platform::IoError::custom(EEXIST, "the log already holds records")));
  }
  return std::unique_ptr<DataDirWriter>(new DataDirWriter(std::move(*wal)));
}

store::StoreResult<void> DataDirWriter::put(const store::StoreKey& key,
                                            std::span<const uint8_t> value) {
  // next_timestamp also advances the count that records() returns.
  store::WalRecord record =
      store::WalPut{key, store::Bytes(value.begin(), value.end()), next_timestamp()};
  return wal_->append(record);
}

store::StoreResult<void> DataDirWriter::remove(const store::StoreKey& key) {
  store::WalRecord record = store::WalDelete{key, next_timestamp()};
  return wal_->append(record);
}

store::StoreResult<void> DataDirWriter::finish() { return wal_->sync(); }

}  // namespace quorvex::bench
