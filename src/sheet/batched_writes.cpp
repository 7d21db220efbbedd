/*
 * Gathers puts into one pending batch and hands it to the store when the next put would overfill
 * it or when the caller finishes. Both modes run the same write closure, directly or through the
 * job. `settle` and destruction leave gathered puts unwritten, so a sequence of puts must end with
 * `finish`.
 */
#include "sheet/batched_writes.hpp"

#include <utility>

#include "types/id.hpp"

namespace quorvex::sheet {

uint64_t batch_put_bytes(const store::StoreKey& key, const store::Bytes& value) {
  // Variant numbers and varint lengths take at most 10 bytes each; six of them cover a put.
  constexpr uint64_t kFraming = 60;
  return kFraming + types::SheetId::kTextLength + key.ns.size() + key.id.size() + value.size();
}

store::StoreResult<void> BatchedWrites::put(store::StoreKey key, store::Bytes value) {
  if (auto kept = failed(); !kept) return kept;
  const uint64_t bytes = batch_put_bytes(key, value);
  // A put that lands exactly on the bound still joins: with 900 of 1000 gathered, 100 fits and 101
  // writes first. The empty check lets an oversized put through without writing an empty batch.
  if (!gathered_.empty() && gathered_bytes_ + bytes > bound_) {
    if (auto written = write_gathered(); !written) return written;
  }
  gathered_.push_back(store::BatchPut{std::move(key), std::move(value)});
  gathered_bytes_ += bytes;
  return {};
}

store::StoreResult<void> BatchedWrites::finish() {
  if (auto kept = failed(); !kept) return kept;
  if (!gathered_.empty()) {
    if (auto written = write_gathered(); !written) return written;
  }
  return settle();
}

store::StoreResult<void> BatchedWrites::settle() {
  if (auto kept = failed(); !kept) return kept;
  return job_.settle();
}

store::StoreResult<void> BatchedWrites::failed() const {
  if (failure_) return std::unexpected(*failure_);
  if (job_.failure()) return std::unexpected(*job_.failure());
  return {};
}

store::StoreResult<void> BatchedWrites::write_gathered() {
  const uint64_t puts = gathered_.size();
  // Emptied before the write starts, because an overlapped write owns `ops` while the caller
  // refills `gathered_`.
  std::vector<store::BatchOp> ops = std::exchange(gathered_, {});
  gathered_bytes_ = 0;
  auto write = [this, puts, ops = std::move(ops)]() mutable -> store::StoreResult<void> {
    if (auto w = store_.write_batch(std::move(ops)); !w) return w;
    written_ += puts;
    batches_ += 1;
    return {};
  };
  // No batch goes out after one that failed: the job helper refuses to start it.
  if (mode_ == Mode::kOverlapped) return job_.start(std::move(write));
  if (auto w = write(); !w) {
    failure_ = w.error();
    return w;
  }
  return {};
}

}  // namespace quorvex::sheet
