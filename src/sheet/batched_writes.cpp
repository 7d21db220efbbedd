#include "sheet/batched_writes.hpp"

#include <utility>

#include "types/id.hpp"

namespace quorvex::sheet {

uint64_t batch_put_bytes(const store::StoreKey& key, const store::Bytes& value) {
  // Variant numbers and varint lengths take at most 10 bytes each; six of them cover a put.
  constexpr uint64_t kFraming = 60;
  return kFraming + types::SheetId::kTextLength + key.ns.size() + key.id.size() + value.size();
}

BatchedWrites::~BatchedWrites() {
  if (in_flight_) in_flight_->wait();
}

store::StoreResult<void> BatchedWrites::put(store::StoreKey key, store::Bytes value) {
  const uint64_t bytes = batch_put_bytes(key, value);
  if (!gathered_.empty() && gathered_bytes_ + bytes > bound_) {
    if (auto written = write_gathered(); !written) return written;
  }
  gathered_.push_back(store::BatchPut{std::move(key), std::move(value)});
  gathered_bytes_ += bytes;
  return {};
}

store::StoreResult<void> BatchedWrites::finish() {
  if (!gathered_.empty()) {
    if (auto written = write_gathered(); !written) return written;
  }
  return settle();
}

store::StoreResult<void> BatchedWrites::settle() {
  if (!in_flight_) return {};
  store::StoreResult<void> done = in_flight_->get();
  in_flight_.reset();
  if (!done) return done;
  written_ += in_flight_puts_;
  batches_ += 1;
  return {};
}

uint64_t BatchedWrites::puts_written() {
  (void)settle();
  return written_;
}

uint64_t BatchedWrites::batches_written() {
  (void)settle();
  return batches_;
}

store::StoreResult<void> BatchedWrites::write_gathered() {
  // No batch goes out after one that failed.
  if (auto before = settle(); !before) return before;
  const uint64_t puts = gathered_.size();
  std::vector<store::BatchOp> ops = std::exchange(gathered_, {});
  gathered_bytes_ = 0;
  if (mode_ == Mode::kOverlapped) {
    store::MemoryStore* store = &store_;
    in_flight_ = std::async(std::launch::async, [store, ops = std::move(ops)]() mutable {
      return store->write_batch(std::move(ops));
    });
    in_flight_puts_ = puts;
    return {};
  }
  if (auto written = store_.write_batch(std::move(ops)); !written) return written;
  written_ += puts;
  batches_ += 1;
  return {};
}

}  // namespace quorvex::sheet
