// Record-store writes gathered into `Batch` records of the record log: each batch is one record
// with one sync, reaching the log whole or not at all. Puts gather until the next one would take
// the batch's payload past a bound; a write-back that fits under it is thus one step.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/job_in_flight.hpp"
#include "store/memory.hpp"

namespace quorvex::sheet {

// Payload bound of one batch record of a row-major write-back.
inline constexpr uint64_t kWriteBackBatchBytes = uint64_t{64} << 20;

#ifdef QX_TEST_HOOKS
// Test hook, compiled into test builds only: when not 0, the bound a write-back uses instead of
// `kWriteBackBatchBytes`, so that a test shows a write-back of several batches with rows of a few
// kilobytes. Set before the write-back starts.
inline uint64_t write_back_batch_bytes_for_test = 0;
#endif

// Borrows the store, which must outlive it. Not copyable; one writer per sequence of puts.
// Batches are written one at a time, in the order of their puts; in either mode a batch goes out
// only once the one before it has been written. The first failure sticks: every later `put`,
// `finish` and `settle` returns it and writes nothing more.
class BatchedWrites {
 public:
  // `kOverlapped`: a full batch is written (and synced) on a second thread while the caller
  // gathers the next one, which goes out only once that write has succeeded.
  enum class Mode : uint8_t { kInline, kOverlapped };

  BatchedWrites(store::MemoryStore& store, uint64_t bound, Mode mode = Mode::kInline)
      : store_(store), bound_(bound), mode_(mode) {}
  BatchedWrites(const BatchedWrites&) = delete;
  BatchedWrites& operator=(const BatchedWrites&) = delete;
  // Waits for a batch still being written.
  ~BatchedWrites() = default;

  // Gathers a put. When it would take the gathered payload past the bound, the puts gathered so
  // far are written first as one batch; a put larger than the bound forms a batch of its own.
  // Overlapped, the batch before is waited for first, and its failure is returned.
  store::StoreResult<void> put(store::StoreKey key, store::Bytes value);
  // Writes the puts still gathered as one batch, and waits until every batch is written.
  store::StoreResult<void> finish();
  // Waits for a batch still being written; the first failure so far, if any.
  store::StoreResult<void> settle();

  // Puts made durable so far, in the order given. Does not wait: a batch still being written
  // counts once it has been synced.
  uint64_t puts_written() const { return written_.load(); }
  // Batch records written so far (as above).
  uint64_t batches_written() const { return batches_.load(); }

 private:
  store::StoreResult<void> write_gathered();
  // The failure kept so far (without waiting for a batch still being written).
  store::StoreResult<void> failed() const;

  store::MemoryStore& store_;
  uint64_t bound_;
  Mode mode_;
  std::vector<store::BatchOp> gathered_;
  uint64_t gathered_bytes_ = 0;
  // Advanced by whichever thread wrote the batch, once it is synced.
  std::atomic<uint64_t> written_ = 0;
  std::atomic<uint64_t> batches_ = 0;
  // An inline failure, kept as the overlapped one is kept by `job_`.
  std::optional<store::StoreError> failure_;
  // Declared last: destroyed first, it waits for a batch still being written, which counts above.
  platform::JobInFlight<store::StoreError> job_;
};

// What a put adds to a batch record's payload, at most: its value, its key and the lengths and
// tags around them.
uint64_t batch_put_bytes(const store::StoreKey& key, const store::Bytes& value);

}  // namespace quorvex::sheet
