// `ValueArena`: the bytes of the record store's values, packed into large slabs instead of one
// heap block per value. Opening a gigabyte store then costs a few hundred slab mappings rather
// than hundreds of thousands of allocations, and whole slabs go back to the system once every
// value in them has been released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorvex::store {

// Not thread safe: the record store calls it only while opening or under its write lock. A
// `Ref`'s bytes stay valid and unmoved until the `Ref` is released; releasing the last live
// value of a slab returns the slab's memory, so a caller must release a value only once no
// reader can still be copying it. Destroying the arena frees everything at once. Not copyable.
class ValueArena {
 public:
  struct Slab;
  // Where one value's bytes lie. An empty value has no slab and no data.
  struct Ref {
    Slab* slab = nullptr;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    std::span<const uint8_t> bytes() const { return {data, static_cast<size_t>(size)}; }
  };

  // Values up to `kLargeValue` bytes share slabs of `kSlabSize`; a larger value gets a slab of
  // its own, sized to it.
  static constexpr uint64_t kSlabSize = uint64_t{32} << 20;
  static constexpr uint64_t kLargeValue = kSlabSize / 4;

  ValueArena();
  ~ValueArena();
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;

  // Room for `size` bytes, uninitialised. Throws std::bad_alloc when the system refuses memory.
  // Pages are taken from the system only as they are first written.
  Ref allocate(uint64_t size);
  // `allocate` filled with `bytes`.
  Ref copy(std::span<const uint8_t> bytes);
  // `bytes` written over the room of `ref`, which holds at least as many: the room's tail beyond
  // them is given back as `release` gives a value's room back. Returns where the bytes now lie.
  // For a caller that replaces a value no reader can still be copying.
  Ref overwrite(const Ref& ref, std::span<const uint8_t> bytes);
  // Gives a value's room back; a slab whose values have all been released is returned to the
  // system (the slab being filled is kept and reused from its start).
  void release(const Ref& ref);

  // Bytes of values allocated and not released.
  uint64_t live_bytes() const { return live_; }
  // Slabs currently held.
  size_t slab_count() const { return slabs_.size(); }

 private:
  Slab* new_slab(uint64_t capacity);
  void populate(Slab* slab);
  void free_slab(Slab* slab);

  std::vector<std::unique_ptr<Slab>> slabs_;
  Slab* current_ = nullptr;  // the shared slab being filled
  uint64_t live_ = 0;
  bool populate_ = true;  // false once the system refused to fault pages in ahead
};

}  // namespace quorvex::store
