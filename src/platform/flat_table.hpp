// `FlatTable`: the slots of an open-addressing hash table with linear probing, for tables that
// hold millions of small entries at once (a store check's key set, a chunked store's tables keyed
// by entry id). One zeroed allocation, on large pages when big, no node per entry and no pointer
// chasing. The owner decides what a slot holds and when two keys are equal; the table places,
// finds, removes and rehashes slots.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/memory.hpp"

namespace quorvex::platform {

// `Slot` is trivially copyable, all zero bytes is a free slot, and `slot.free()` says whether a
// slot is free: a used slot keeps some field that is never zero (a pointer, a number stored one
// higher). Keys are given by their 64-bit hash and an `eq(const Slot&)` predicate; operations that
// may move slots take `hash_of(const Slot&)`, the hash of the key a used slot holds, so a slot
// need not store its hash. The table is kept at most 3/4 full (linear probing slows down fast past
// that) and doubles when it would pass that; removal shifts later slots back (no tombstones), so
// lookups never slow down with the history. Running out of
// memory throws `std::bad_alloc`, as the standard containers do. Not thread safe; move-only.
template <class Slot>
class FlatTable {
  static_assert(std::is_trivially_copyable_v<Slot>);

 public:
  FlatTable() = default;
  FlatTable(FlatTable&& other) noexcept
      : slots_(std::move(other.slots_)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  FlatTable& operator=(FlatTable&& other) noexcept {
    slots_ = std::move(other.slots_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  FlatTable(const FlatTable&) = delete;
  FlatTable& operator=(const FlatTable&) = delete;

  // Used slots.
  size_t size() const { return size_; }
  // Slots allocated, free ones included.
  size_t capacity() const { return capacity_; }

  // The used slot of the key with `hash` for which `eq` holds, or null. Valid until the next
  // call that adds or removes a slot.
  template <class Eq>
  Slot* find(uint64_t hash, Eq&& eq) {
    if (capacity_ == 0) return nullptr;
    for (size_t i = home(hash);; i = next(i)) {
      Slot& s = slots_[i];
      if (s.free()) return nullptr;
      if (eq(std::as_const(s))) return &s;
    }
  }
  template <class Eq>
  const Slot* find(uint64_t hash, Eq&& eq) const {
    return const_cast<FlatTable*>(this)->find(hash, std::forward<Eq>(eq));
  }

  // The used slot of the key with `hash` for which `eq` holds, and false; or, when there is none,
  // a slot newly filled with `make()` (which must return a used slot of that key), and true. The
  // table grows first when full; if `make` throws, no slot is added.
  template <class Eq, class Make, class HashOf>
  std::pair<Slot*, bool> find_or_insert(uint64_t hash, Eq&& eq, Make&& make, HashOf&& hash_of) {
    size_t i = 0;
    if (capacity_ != 0) {
      // One walk finds the key or the free slot it would take.
      for (i = home(hash); !slots_[i].free(); i = next(i)) {
        if (eq(std::as_const(slots_[i]))) return {&slots_[i], false};
      }
    }
    if ((size_ + 1) * 4 > capacity_ * 3) {
      rehash(std::max(kMinCapacity, capacity_ * 2), hash_of);
      for (i = home(hash); !slots_[i].free(); i = next(i)) {
      }
    }
    slots_[i] = make();
    ++size_;
    return {&slots_[i], true};
  }

  // Frees `slot`, a used slot of this table. Slots further along its probe run move back into the
  // hole unless their home lies after it, so every key stays reachable from its home.
  template <class HashOf>
  void erase(Slot* slot, HashOf&& hash_of) {
    size_t hole = static_cast<size_t>(slot - slots_.get());
    for (size_t j = next(hole); !slots_[j].free(); j = next(j)) {
      const size_t h = home(hash_of(std::as_const(slots_[j])));
      // Slot j must stay when its home lies in the circular range (hole, j].
      const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    std::memset(static_cast<void*>(&slots_[hole]), 0, sizeof(Slot));
    --size_;
  }

  // Starts loading the home slot of `hash` into the cache: a caller adding many keys in a row asks
  // for one a few steps ahead, so that the table's random accesses overlap.
  void prefetch(uint64_t hash) const {
    if (capacity_ == 0) return;
    const Slot* slot = slots_.get() + home(hash);
    // A plain `__builtin_prefetch` of this address is dropped by some compilers' optimisers once
    // the call is inlined; the instruction is asked for directly where it exists.
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(slot)));
#else
    __builtin_prefetch(slot);
#endif
  }

  // Room for `n` keys without growing.
  template <class HashOf>
  void reserve(size_t n, HashOf&& hash_of) {
    if (n * 4 > capacity_ * 3) rehash(std::max(kMinCapacity, n + n / 3 + 1), hash_of);
  }

  // Calls `f(slot)` for every used slot, in no particular order. `f` may change what a slot
  // holds but not its key.
  template <class F>
  void for_each(F&& f) {
    for (size_t i = 0; i < capacity_; ++i) {
      if (!slots_[i].free()) f(slots_[i]);
    }
  }

  // Frees every slot and the memory.
  void clear() {
    slots_.reset();
    capacity_ = 0;
    size_ = 0;
  }

 private:
  // Growth doubles the capacity from this, so that a large table fills whole large pages.
  static constexpr size_t kMinCapacity = 16;

  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };

  // Multiplying the hash by the capacity spreads it over any number of slots (no power of two
  // needed) using its high bits.
  size_t home(uint64_t hash) const {
    __extension__ using Wide = unsigned __int128;
    return static_cast<size_t>((static_cast<Wide>(hash) * capacity_) >> 64);
  }
  size_t next(size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }

  // Moves every slot into a new array of `capacity` slots. Nothing changes if the allocation
  // fails.
  template <class HashOf>
  void rehash(size_t capacity, HashOf& hash_of) {
    if (capacity > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    std::unique_ptr<Slot[], Free> fresh(
        static_cast<Slot*>(allocate_zeroed_table(capacity * sizeof(Slot))));
    if (fresh == nullptr) throw std::bad_alloc();
    std::unique_ptr<Slot[], Free> old = std::exchange(slots_, std::move(fresh));
    const size_t old_capacity = std::exchange(capacity_, capacity);
    for (size_t i = 0; i < old_capacity; ++i) {
      const Slot& s = old[i];
      if (s.free()) continue;
      size_t j = home(hash_of(s));
      while (!slots_[j].free()) j = next(j);
      slots_[j] = s;
    }
  }

  std::unique_ptr<Slot[], Free> slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace quorvex::platform
