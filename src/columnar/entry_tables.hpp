// Tables keyed by entry id that a chunked store holds one entry of per row: `PositionMap` (where
// each entry's row lies) and `RowMetaTable` (each row's metadata). A store of a million rows loads a million of these at once, so each is
// one open-addressing table (linear probing, no node per entry) rather than a node-based hash
// map: one allocation, no pointer chasing, a third of the memory. Entries are only ever added or
// changed, never removed one by one (`clear` empties the whole table). Running out of memory
// throws `std::bad_alloc`, as the standard containers do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "columnar/row_meta.hpp"
#include "platform/memory.hpp"
#include "types/id.hpp"

namespace quorvex::columnar {

struct RowPosition {
  uint64_t chunk = 0;
  uint64_t row = 0;  // below the chunk's row count
  friend bool operator==(const RowPosition&, const RowPosition&) = default;
};

namespace detail {

// An entry id as two 64-bit halves (8-byte aligned, so table slots pack without padding).
struct IdHalves {
  uint64_t high = 0;
  uint64_t low = 0;
  static IdHalves of(const types::EntryId& id) {
    const auto v = id.ulid().value();
    return {static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)};
  }
  types::EntryId id() const {
    return types::EntryId(types::Ulid((types::Uint128{high} << 64) | low));
  }
  friend bool operator==(const IdHalves&, const IdHalves&) = default;
};

// Entry ids are ULIDs: time in the high bits, randomness or a counter in the low ones. Both
// halves are mixed so that ids made one after another spread over a table.
inline uint64_t mix_id(const IdHalves& id) {
  uint64_t h = id.low ^ (id.high * 0x9E3779B97F4A7C15ULL);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// The home slot of a hash in a table of `capacity` slots (any size: no power of two needed).
inline size_t home_slot(uint64_t hash, size_t capacity) {
  return static_cast<size_t>((types::Uint128{hash} * capacity) >> 64);
}

// Slots for `n` entries at most 3/4 full (linear probing slows down fast past that).
inline size_t slots_for(size_t n) { return std::max<size_t>(16, n + n / 3 + 1); }

// A zeroed array of `n` trivially copyable `T`, freed with `std::free`.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
std::unique_ptr<T[], FreeDeleter<T>> zeroed_array(size_t n) {
  static_assert(std::is_trivially_copyable_v<T>);
  auto* p = static_cast<T*>(platform::allocate_zeroed_table(n * sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T[], FreeDeleter<T>>(p);
}

}  // namespace detail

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
    const auto key = detail::IdHalves::of(id);
    for (size_t i = home(key);; i = next(i)) {
      const Slot& s = slots_[i];
      if (s.free()) return std::nullopt;
      if (s.id == key) return RowPosition{s.chunk_plus_one - 1, s.row};
    }
  }

  // Sets the row of `id`, adding it when absent. Chunks and rows are counted in 32 bits (rows
  // by the column's own limit; chunks of thousands of rows never reach 2^32 - 1 in memory).
  void insert_or_assign(const types::EntryId& id, RowPosition at) {
    if (at.chunk >= UINT32_MAX || at.row > UINT32_MAX) {
      throw std::length_error("row position past 32 bits");
    }
    if ((size_ + 1) * 4 > capacity_ * 3) grow(std::max(size_ * 2, size_ + 1));
    const auto key = detail::IdHalves::of(id);
    for (size_t i = home(key);; i = next(i)) {
      Slot& s = slots_[i];
      if (s.free()) {
        s.id = key;
        ++size_;
      } else if (!(s.id == key)) {
        continue;
      }
      s.chunk_plus_one = static_cast<uint32_t>(at.chunk + 1);
      s.row = static_cast<uint32_t>(at.row);
      return;
    }
  }

  // Starts loading the home slot of `id` into the cache: a caller inserting many ids in a row
  // asks for one a few steps ahead, so that the table's random accesses overlap.
  void prefetch(const types::EntryId& id) const {
    if (capacity_ == 0) return;
    const Slot* slot = slots_.get() + home(detail::IdHalves::of(id));
    // A plain `__builtin_prefetch` of this address is dropped by some compilers' optimisers
    // once the call is inlined; the instruction is asked for directly where it exists.
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(slot)));
#else
    __builtin_prefetch(slot);
#endif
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
    detail::IdHalves id;
    uint32_t chunk_plus_one;
    uint32_t row;
    bool free() const { return chunk_plus_one == 0; }
  };

  size_t home(const detail::IdHalves& key) const {
    return detail::home_slot(detail::mix_id(key), capacity_);
  }
  size_t next(size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }
  void grow(size_t need) {
    auto old = detail::zeroed_array<Slot>(detail::slots_for(need));
    old.swap(slots_);
    const size_t old_capacity = std::exchange(capacity_, detail::slots_for(need));
    size_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
      const Slot& s = old[i];
      if (!s.free()) insert_or_assign(s.id.id(), RowPosition{s.chunk_plus_one - 1u, s.row});
    }
  }

  std::unique_ptr<Slot[], detail::FreeDeleter<Slot>> slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

class RowMetaTable {
 public:
  RowMetaTable() = default;
  RowMetaTable(RowMetaTable&& other) noexcept
      : rows_(std::move(other.rows_)),
        index_(std::move(other.index_)),
        capacity_(std::exchange(other.capacity_, 0)) {
    other.rows_.clear();
  }
  RowMetaTable& operator=(RowMetaTable&& other) noexcept {
    rows_ = std::move(other.rows_);
    index_ = std::move(other.index_);
    capacity_ = std::exchange(other.capacity_, 0);
    other.rows_.clear();
    return *this;
  }

  // The metadata of `id`, if it has some.
  std::optional<RowMeta> find(const types::EntryId& id) const {
    const size_t at = locate(detail::IdHalves::of(id));
    if (at == kAbsent) return std::nullopt;
    return unpack(rows_[at]);
  }
  bool contains(const types::EntryId& id) const {
    return locate(detail::IdHalves::of(id)) != kAbsent;
  }

  // Sets the metadata of `id`, adding it when absent.
  void insert_or_assign(const types::EntryId& id, const RowMeta& meta) {
    const auto key = detail::IdHalves::of(id);
    if (const size_t at = locate(key); at != kAbsent) {
      rows_[at] = pack(key, meta);
      return;
    }
    if (rows_.size() >= UINT32_MAX - 1) throw std::length_error("row metadata past 32 bits");
    if ((rows_.size() + 1) * 4 > capacity_ * 3) {
      rebuild_index(std::max(rows_.size() * 2, rows_.size() + 1));
    }
    rows_.push_back(pack(key, meta));
    place(key, static_cast<uint32_t>(rows_.size()));
  }

  // Room for `n` entries without growing.
  void reserve(size_t n) {
    rows_.reserve(n);
    if (n * 4 > capacity_ * 3) rebuild_index(n);
  }
  size_t size() const { return rows_.size(); }

  // Calls `f(id, meta)` for every entry, in the order they were first added.
  template <class F>
  void for_each(F&& f) const {
    for (const Packed& p : rows_) f(p.id.id(), unpack(p));
  }

  // The same ids with the same metadata, whatever the order they were added in.
  friend bool operator==(const RowMetaTable& a, const RowMetaTable& b) {
    if (a.size() != b.size()) return false;
    for (const Packed& p : a.rows_) {
      const size_t at = b.locate(p.id);
      if (at == kAbsent || !(unpack(b.rows_[at]) == unpack(p))) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kAbsent = ~size_t{0};
  // A row's metadata without the padding of its optionals: presence in `flags`.
  struct Packed {
    detail::IdHalves id;
    detail::IdHalves created_by;
    detail::IdHalves updated_by;
    int64_t created_at_micros;
    int64_t updated_at_micros;
    int64_t deleted_at_micros;
    uint64_t revision;
    uint8_t flags;
  };
  static constexpr uint8_t kCreatedBy = 1, kUpdatedBy = 2, kDeletedAt = 4;

  static Packed pack(const detail::IdHalves& id, const RowMeta& m) {
    Packed p{};
    p.id = id;
    if (m.created_by) {
      p.created_by = halves_of(*m.created_by);
      p.flags |= kCreatedBy;
    }
    if (m.updated_by) {
      p.updated_by = halves_of(*m.updated_by);
      p.flags |= kUpdatedBy;
    }
    if (m.deleted_at_micros) {
      p.deleted_at_micros = *m.deleted_at_micros;
      p.flags |= kDeletedAt;
    }
    p.created_at_micros = m.created_at_micros;
    p.updated_at_micros = m.updated_at_micros;
    p.revision = m.revision;
    return p;
  }
  static RowMeta unpack(const Packed& p) {
    RowMeta m;
    m.created_at_micros = p.created_at_micros;
    if (p.flags & kCreatedBy) m.created_by = user_of(p.created_by);
    m.updated_at_micros = p.updated_at_micros;
    if (p.flags & kUpdatedBy) m.updated_by = user_of(p.updated_by);
    m.revision = p.revision;
    if (p.flags & kDeletedAt) m.deleted_at_micros = p.deleted_at_micros;
    return m;
  }
  static detail::IdHalves halves_of(const types::UserId& id) {
    const auto v = id.ulid().value();
    return {static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)};
  }
  static types::UserId user_of(const detail::IdHalves& h) {
    return types::UserId(types::Ulid((types::Uint128{h.high} << 64) | h.low));
  }

  size_t home(const detail::IdHalves& key) const {
    return detail::home_slot(detail::mix_id(key), capacity_);
  }
  size_t next(size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }
  // The index in `rows_` of `key`, or kAbsent.
  size_t locate(const detail::IdHalves& key) const {
    if (capacity_ == 0) return kAbsent;
    for (size_t i = home(key);; i = next(i)) {
      const uint32_t slot = index_[i];
      if (slot == 0) return kAbsent;
      if (rows_[slot - 1].id == key) return slot - 1;
    }
  }
  // Files row `row_plus_one - 1` under `key`, which is absent.
  void place(const detail::IdHalves& key, uint32_t row_plus_one) {
    size_t i = home(key);
    while (index_[i] != 0) i = next(i);
    index_[i] = row_plus_one;
  }
  void rebuild_index(size_t need) {
    capacity_ = detail::slots_for(need);
    index_ = detail::zeroed_array<uint32_t>(capacity_);
    for (size_t r = 0; r < rows_.size(); ++r) place(rows_[r].id, static_cast<uint32_t>(r + 1));
  }

  std::vector<Packed> rows_;
  std::unique_ptr<uint32_t[], detail::FreeDeleter<uint32_t>> index_;  // row + 1; 0 is free
  size_t capacity_ = 0;
};

}  // namespace quorvex::columnar
