// Shared pieces of the ingest tests: a record store in a temporary directory, a clock the test
// sets, entries with predictable ids, and the events a bus receiver has collected.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sheet/change.hpp"
#include "sheet/domain/entry.hpp"
#include "store/memory.hpp"
#include "support/temp_dir.hpp"
#include "types/clock.hpp"
#include "types/id.hpp"

namespace quorvex::testing::ingest {

// A clock that stands still at what the test set, and counts how often it was read.
class TestClock final : public types::ClockImpl {
 public:
  explicit TestClock(types::DateTime at) : at_(at) {}
  types::DateTime now() const override;
  void set(types::DateTime at);
  uint64_t reads() const { return reads_; }

 private:
  mutable std::mutex mu_;
  types::DateTime at_;
  mutable std::atomic<uint64_t> reads_ = 0;
};

types::DateTime at_unix(int64_t seconds, uint32_t nanos = 0);

// A store over `<dir>/wal` with its objects under `<dir>/oss`.
store::MemoryStore open_store(const TempDir& dir);

// Ids whose ULID is the given number, so tests can order and name them.
types::SheetId sheet_id(uint64_t n);
types::WorkspaceId workspace_id(uint64_t n);
types::HeaderId header_id(uint64_t n);
types::EntryId entry_id(uint64_t n);

// An entry of `sheet` numbered `n`, stamped at `at`, revision 1, no values.
sheet::Entry entry(const types::SheetId& sheet, uint64_t n,
                   types::DateTime at = at_unix(1'700'000'000));

// Every event the receiver holds now.
std::vector<sheet::ChangeEvent> drain(sheet::EventReceiver& rx);

}  // namespace quorvex::testing::ingest
