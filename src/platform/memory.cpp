#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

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

}  // namespace quorvex::platform
