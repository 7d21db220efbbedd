// Handing memory the program has freed back to the system, and large zeroed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::platform {

// Returns to the system the free pages the allocator keeps for later allocations. For a step
// that frees many small blocks before the next step makes one large allocation of its own: the
// kept pages would otherwise count in the resident size beside it.
void release_free_memory();

// `bytes` of zeroed memory for a large table read and written at random (a hash table), or null
// when the system has none; freed with `std::free`. Tables of several MiB are aligned to the
// system's large pages and asked to be backed by them, so that each random access does not
// also miss the address translation cache.
void* allocate_zeroed_table(size_t bytes);
// Hands back to the system the pages lying wholly inside `bytes`, a part of a live allocation
// that the caller has read for the last time: a large buffer consumed from the front shrinks as
// it goes instead of when it is freed. The allocation stays valid; the released pages read as
// zeros if touched again.
void release_pages(std::span<const uint8_t> bytes);

}  // namespace quorvex::platform
