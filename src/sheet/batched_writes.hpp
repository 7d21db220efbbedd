// Record-store writes gathered into `Batch` records of the record log: each batch is one record
// with one sync, reaching the log whole or not at all. Puts gather until the next one would take
// the batch's payload past a bound; a write-back that fits under it is thus one step.
#pragma once

#include <cstdint>
#include <vector>

#include "store/memory.hpp"

namespace quorvex::sheet {

// Payload bound of one batch record of a row-major write-back.
inline constexpr uint64_t kWriteBackBatchBytes = uint64_t{64} << 20;

// Borrows the store, which must outlive it. Not copyable; one writer per sequence of puts.
class BatchedWrites {
 public:
  BatchedWrites(store::MemoryStore& store, uint64_t bound) : store_(store), bound_(bound) {}
  BatchedWrites(const BatchedWrites&) = delete;
  BatchedWrites& operator=(const BatchedWrites&) = delete;

  // Gathers a put. When it would take the gathered payload past the bound, the puts gathered so
  // far are written first as one batch; a put larger than the bound forms a batch of its own.
  store::StoreResult<void> put(store::StoreKey key, store::Bytes value);
  // Writes the puts still gathered as one batch.
  store::StoreResult<void> finish();

  // Puts made durable so far, in the order given.
  uint64_t puts_written() const { return written_; }
  // Batch records written so far.
  uint64_t batches_written() const { return batches_; }

 private:
  store::StoreResult<void> write_gathered();

  store::MemoryStore& store_;
  uint64_t bound_;
  std::vector<store::BatchOp> gathered_;
  uint64_t gathered_bytes_ = 0;
  uint64_t written_ = 0;
  uint64_t batches_ = 0;
};

// What a put adds to a batch record's payload, at most: its value, its key and the lengths and
// tags around them.
uint64_t batch_put_bytes(const store::StoreKey& key, const store::Bytes& value);

}  // namespace quorvex::sheet
