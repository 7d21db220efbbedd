/*
 * Stores column values in append-only buffers and assigns codes to distinct ones. DictPool::intern
 * looks a value up in its own index first and calls BytePool::append only for a new one, so the
 * caller must pass the same pool throughout.
 */
#include "columnar/pool.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvex::columnar {

namespace {

constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

}  // namespace

std::optional<PoolSlot> BytePool::append(std::span<const uint8_t> bytes) {
  // Takes no buffer; get() answers a zero length before indexing, so this slot works even in an
  // empty pool.
  if (bytes.empty()) return PoolSlot{};
  if (bytes.size() > kMaxU32) return std::nullopt;
  const auto len = static_cast<uint32_t>(bytes.size());
  // len never exceeds capacity, so the subtraction cannot wrap. With 65,000 of 65,536 bytes used,
  // 536 are free and a 600-byte value starts a new buffer.
  if (buffers_.empty() || buffers_.back().capacity - buffers_.back().len < len) {
    // Buffer indexes must stay below 2^32.
    if (buffers_.size() > kMaxU32) return std::nullopt;
    const uint32_t capacity = std::max<uint32_t>(kBufferCapacity, len);
    // Growing the vector moves the owning pointers, not the bytes, so spans handed out earlier
    // stay valid.
    buffers_.push_back(Buffer{std::make_unique_for_overwrite<uint8_t[]>(capacity), capacity, 0});
  }
  Buffer& b = buffers_.back();
  const PoolSlot slot{static_cast<uint32_t>(buffers_.size() - 1), b.len, len};
  std::memcpy(b.bytes.get() + b.len, bytes.data(), len);
  b.len += len;
  total_bytes_ += len;
  return slot;
}

void BytePool::reserve_exact(uint64_t bytes) {
  if (!buffers_.empty() || bytes == 0 || bytes > kMaxU32) return;
  const auto capacity = static_cast<uint32_t>(bytes);
  buffers_.push_back(Buffer{std::make_unique_for_overwrite<uint8_t[]>(capacity), capacity, 0});
}

std::span<const uint8_t> BytePool::get(PoolSlot slot) const {
  if (slot.len == 0) return {};
  return {buffers_[slot.buffer].bytes.get() + slot.offset, slot.len};
}

std::optional<uint32_t> DictPool::intern(BytePool& pool, std::span<const uint8_t> bytes) {
  const std::string_view key = as_view(bytes);
  if (!index_.empty()) {
    if (auto it = index_.find(key); it != index_.end()) return it->second;
  }
  // Checked before append, so a full dictionary leaves the byte pool untouched.
  if (slots_.size() > kMaxU32) return std::nullopt;
  auto slot = pool.append(bytes);
  if (!slot) return std::nullopt;
  const auto code = static_cast<uint32_t>(slots_.size());
  slots_.push_back(*slot);
  index_.emplace(std::string(key), code);
  return code;
}

}  // namespace quorvex::columnar
