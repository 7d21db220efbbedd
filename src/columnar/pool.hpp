// Byte and dictionary pools of the column storage. A `BytePool` packs the values of a text or
// encoded column into large append-only buffers and names each value by a fixed-size `PoolSlot`;
// a `DictPool` gives each distinct value a dense 32-bit code and stores it once in a byte pool.
// Both only grow; a column reclaims space by building fresh pools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex::columnar {

// The bytes viewed as characters (no copy): pools and columns hash and compare values this way.
inline std::string_view as_view(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Where one value lies in a byte pool. The empty value is (0, 0, 0) and occupies nothing.
struct PoolSlot {
  uint32_t buffer = 0;
  uint32_t offset = 0;
  uint32_t len = 0;

  friend bool operator==(const PoolSlot&, const PoolSlot&) = default;
};

class BytePool {
 public:
  // Capacity of a new buffer, unless a single value needs more.
  static constexpr size_t kBufferCapacity = 65'536;

  BytePool() = default;
  BytePool(BytePool&&) = default;
  BytePool& operator=(BytePool&&) = default;
  BytePool(const BytePool&) = delete;
  BytePool& operator=(const BytePool&) = delete;

  // Stores a value and returns its slot. Only the last buffer takes new values; a value that does
  // not fit in its free room starts a new buffer of max(64 KiB, value length). None (and nothing
  // changed) when the value or the buffer count would pass the slot's 32-bit fields.
  std::optional<PoolSlot> append(std::span<const uint8_t> bytes);

  // Values whose total size is known beforehand (a column loaded or re-encoded whole): an empty
  // pool starts one buffer of exactly `bytes` (1 to 2^32 - 1), so that small columns do not each
  // hold a mostly unused 64 KiB. Values past it go on as `append` says. A pool that already has
  // a buffer, or a size out of that range, is left as it is.
  void reserve_exact(uint64_t bytes);

  // The bytes of a slot this pool returned; valid as long as the pool (bytes never move).
  std::span<const uint8_t> get(PoolSlot slot) const;

  // All bytes ever appended.
  uint64_t total_bytes() const { return total_bytes_; }
  size_t buffer_count() const { return buffers_.size(); }
  size_t buffer_capacity(size_t i) const { return buffers_[i].capacity; }
  size_t buffer_len(size_t i) const { return buffers_[i].len; }

 private:
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;  // fixed capacity: never reallocated
    uint32_t capacity = 0;
    uint32_t len = 0;
  };
  std::vector<Buffer> buffers_;
  uint64_t total_bytes_ = 0;
};

class DictPool {
 public:
  DictPool() = default;
  DictPool(DictPool&&) = default;
  DictPool& operator=(DictPool&&) = default;
  DictPool(const DictPool&) = delete;
  DictPool& operator=(const DictPool&) = delete;

  // The code of the value, adding it to `pool` (always the same pool for one dictionary) when it
  // is new; codes count up from 0 in order of first appearance. None (and nothing changed) when
  // the codes or the pool run out of 32-bit room.
  std::optional<uint32_t> intern(BytePool& pool, std::span<const uint8_t> bytes);

  // The slot of a code this dictionary returned.
  PoolSlot slot_of(uint32_t code) const { return slots_[code]; }
  size_t size() const { return slots_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<PoolSlot> slots_;
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> index_;
};

}  // namespace quorvex::columnar
