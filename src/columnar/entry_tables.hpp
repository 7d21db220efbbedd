// Tables keyed by entry id that a chunked store holds one entry of per row: `PositionMap` (where
// each entry's row lies) and `RowMetaTable` (each row's metadata). A store of a million rows
// loads a million of these at once, so each is a flat open-addressing table
// (`platform::FlatTable`) rather than a node-based hash map: one allocation, no pointer chasing,
// a third of the memory. Entries are only ever added or changed, never removed one by one
// (`clear` empties the whole table). Running out of memory throws `std::bad_alloc`, as the
// standard containers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "columnar/row_meta.hpp"
#include "platform/flat_table.hpp"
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

}  // namespace detail

class PositionMap {
 public:
  // The row of `id`, if it has one.
  std::optional<RowPosition> find(const types::EntryId& id) const {
    const auto key = detail::IdHalves::of(id);
    const Slot* at = table_.find(detail::mix_id(key), [&](const Slot& s) { return s.id == key; });
    if (at == nullptr) return std::nullopt;
    return RowPosition{at->chunk_plus_one - 1, at->row};
  }

  // Sets the row of `id`, adding it when absent. Chunks and rows are counted in 32 bits (rows
  // by the column's own limit; chunks of thousands of rows never reach 2^32 - 1 in memory).
  void insert_or_assign(const types::EntryId& id, RowPosition at) {
    if (at.chunk >= UINT32_MAX || at.row > UINT32_MAX) {
      throw std::length_error("row position past 32 bits");
    }
    const auto key = detail::IdHalves::of(id);
    const Slot value{key, static_cast<uint32_t>(at.chunk + 1), static_cast<uint32_t>(at.row)};
    auto [slot, added] = table_.find_or_insert(
        detail::mix_id(key), [&](const Slot& s) { return s.id == key; }, [&] { return value; },
        hash_of);
    if (!added) *slot = value;
  }

  // Starts loading the home slot of `id` into the cache: a caller inserting many ids in a row
  // asks for one a few steps ahead, so that the table's random accesses overlap.
  void prefetch(const types::EntryId& id) const {
    table_.prefetch(detail::mix_id(detail::IdHalves::of(id)));
  }

  // Room for `n` entries without growing.
  void reserve(size_t n) { table_.reserve(n, hash_of); }
  size_t size() const { return table_.size(); }
  void clear() { table_.clear(); }

 private:
  // All zero bytes is a free slot (stored chunk numbers are kept one higher).
  struct Slot {
    detail::IdHalves id;
    uint32_t chunk_plus_one;
    uint32_t row;
    bool free() const { return chunk_plus_one == 0; }
  };
  static_assert(sizeof(Slot) == 24);

  static uint64_t hash_of(const Slot& s) { return detail::mix_id(s.id); }

  platform::FlatTable<Slot> table_;
};

class RowMetaTable {
 public:
  RowMetaTable() = default;
  RowMetaTable(RowMetaTable&& other) noexcept
      : rows_(std::move(other.rows_)), index_(std::move(other.index_)) {
    other.rows_.clear();
  }
  RowMetaTable& operator=(RowMetaTable&& other) noexcept {
    rows_ = std::move(other.rows_);
    index_ = std::move(other.index_);
    other.rows_.clear();
    return *this;
  }

  // The metadata of `id`, if it has some.
  std::optional<RowMeta> find(const types::EntryId& id) const {
    const Packed* p = locate(detail::IdHalves::of(id));
    if (p == nullptr) return std::nullopt;
    return unpack(*p);
  }
  bool contains(const types::EntryId& id) const {
    return locate(detail::IdHalves::of(id)) != nullptr;
  }

  // Sets the metadata of `id`, adding it when absent.
  void insert_or_assign(const types::EntryId& id, const RowMeta& meta) {
    const auto key = detail::IdHalves::of(id);
    auto [slot, added] = index_.find_or_insert(
        detail::mix_id(key), [&](const IndexSlot& s) { return row_of(s).id == key; },
        [&] {
          if (rows_.size() >= UINT32_MAX - 1) {
            throw std::length_error("row metadata past 32 bits");
          }
          rows_.push_back(pack(key, meta));
          return IndexSlot{static_cast<uint32_t>(rows_.size())};
        },
        hash_of());
    if (!added) rows_[slot->row_plus_one - 1] = pack(key, meta);
  }

  // Room for `n` entries without growing.
  void reserve(size_t n) {
    rows_.reserve(n);
    index_.reserve(n, hash_of());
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
      const Packed* other = b.locate(p.id);
      if (other == nullptr || !(unpack(*other) == unpack(p))) return false;
    }
    return true;
  }

 private:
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

  // A row of `rows_`, by its number plus one (all zero bytes is a free slot).
  struct IndexSlot {
    uint32_t row_plus_one;
    bool free() const { return row_plus_one == 0; }
  };
  static_assert(sizeof(Packed) == 88 && sizeof(IndexSlot) == 4);

  const Packed& row_of(const IndexSlot& s) const { return rows_[s.row_plus_one - 1]; }
  // The hash of the id of a slot's row.
  struct RowHash {
    const RowMetaTable* table;
    uint64_t operator()(const IndexSlot& s) const { return detail::mix_id(table->row_of(s).id); }
  };
  RowHash hash_of() const { return RowHash{this}; }
  // The row of `key`, or null.
  const Packed* locate(const detail::IdHalves& key) const {
    const IndexSlot* s =
        index_.find(detail::mix_id(key), [&](const IndexSlot& s) { return row_of(s).id == key; });
    return s == nullptr ? nullptr : &row_of(*s);
  }

  std::vector<Packed> rows_;
  platform::FlatTable<IndexSlot> index_;
};

}  // namespace quorvex::columnar
