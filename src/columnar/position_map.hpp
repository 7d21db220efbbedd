// `PositionMap`: where each entry's row lies in a chunked store. A store of a million rows loads
// a million of these at once, so the map is one open-addressing table (linear probing, no node
// per entry) rather than a node-based hash map: one allocation, no pointer chasing. Entries are
// only ever added or moved, never removed one by one (`clear` empties the whole map). Running out
// of memory throws `std::bad_alloc`, as the standard containers do.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "types/id.hpp"

namespace quorvex::columnar {

struct RowPosition {
  uint64_t chunk = 0;
  uint64_t row = 0;  // below the chunk's row count
  friend bool operator==(const RowPosition&, const RowPosition&) = default;
};

class PositionMap {
 public:
  PositionMap() = default;
  PositionMap(PositionMap&& other) noexcept
      : slots_(std::move(other.slots_)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  PositionMap& operator=(PositionMap&& other) noexcept {
    slots_ = std::move(other.slots_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // The row of `id`, if it has one.
  std::optional<RowPosition> find(const types::EntryId& id) const {
    if (capacity_ == 0) return std::nullopt;
    for (size_t i = home(id);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.free()) return std::nullopt;
      if (s.id == id) return RowPosition{s.chunk_plus_one - 1, s.row};
    }
  }

  // Sets the row of `id`, adding it when absent.
  void insert_or_assign(const types::EntryId& id, RowPosition at) {
    if ((size_ + 1) * 4 > capacity_ * 3) grow(size_ + 1);
    for (size_t i = home(id);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.free()) {
        s.id = id;
        ++size_;
      } else if (!(s.id == id)) {
        continue;
      }
      s.chunk_plus_one = at.chunk + 1;
      s.row = at.row;
      return;
    }
  }

  // Starts loading the home slot of `id` into the cache: a caller inserting many ids in a row
  // asks for one a few steps ahead, so that the table's random accesses overlap.
  void prefetch(const types::EntryId& id) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[home(id)]);
  }

  // Room for `n` entries without growing.
  void reserve(size_t n) {
    if (n * 4 > capacity_ * 3) grow(n);
  }
  size_t size() const { return size_; }
  void clear() {
    slots_.reset();
    capacity_ = 0;
    size_ = 0;
  }

 private:
  // All zero bytes is a free slot (stored chunk numbers are kept one higher).
  struct Slot {
    types::EntryId id;
    uint64_t chunk_plus_one;
    uint64_t row;
    bool free() const { return chunk_plus_one == 0; }
  };
  static_assert(std::is_trivially_copyable_v<Slot>);
  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };

  size_t mask() const { return capacity_ - 1; }
  size_t home(const types::EntryId& id) const {
    // Entry ids are ULIDs: time in the high bits, randomness or a counter in the low ones. Both
    // halves are mixed so that ids made one after another spread over the table.
    const auto v = id.ulid().value();
    uint64_t h = static_cast<uint64_t>(v) ^ (static_cast<uint64_t>(v >> 64) * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<size_t>(h) & mask();
  }
  void grow(size_t need) {
    // At most 3/4 full (linear probing slows down fast past that); a power of two so that a mask
    // finds the home slot.
    const size_t capacity = std::bit_ceil(std::max<size_t>(16, need + need / 3 + 1));
    // Zeroed in one pass here: cheaper than faulting zero pages in one by one at random.
    auto* fresh = static_cast<Slot*>(std::malloc(capacity * sizeof(Slot)));
    if (fresh == nullptr) throw std::bad_alloc();
    std::memset(static_cast<void*>(fresh), 0, capacity * sizeof(Slot));
    std::unique_ptr<Slot[], Free> old(fresh);
    old.swap(slots_);
    const size_t old_capacity = std::exchange(capacity_, capacity);
    size_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
      const Slot& s = old[i];
      if (!s.free()) insert_or_assign(s.id, RowPosition{s.chunk_plus_one - 1, s.row});
    }
  }

  std::unique_ptr<Slot[], Free> slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace quorvex::columnar
