#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quorvex::platform {

void release_free_memory() { ::malloc_trim(0); }

void* allocate_zeroed_table(size_t bytes) {
  constexpr size_t kLargePage = size_t{2} << 20;
  if (bytes < 2 * kLargePage) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
  }
  const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* p = std::aligned_alloc(kLargePage, rounded);
  if (p == nullptr) return nullptr;
  // Only advice: without large pages the table works the same, a little slower.
  (void)::madvise(p, rounded, MADV_HUGEPAGE);
  std::memset(p, 0, bytes);
  return p;
}

void release_pages(std::span<const uint8_t> bytes) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes.size()) & ~(page - 1);
  if (end <= first) return;
  // Only a hint: pages that stay are merely kept longer.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace quorvex::platform
