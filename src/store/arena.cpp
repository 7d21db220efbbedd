#include "store/arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvex::store {
namespace {

constexpr uint64_t kHugePage = uint64_t{2} << 20;
constexpr uint64_t kPage = 4096;
// Memory is faulted in ahead of the bump offset this much at a time.
constexpr uint64_t kPopulateStep = uint64_t{4} << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

}  // namespace

struct ValueArena::Slab {
  uint8_t* base = nullptr;
  uint64_t mapped = 0;     // length of the mapping at `base`
  uint64_t capacity = 0;   // usable bytes from `base`
  uint64_t used = 0;       // bump offset
  uint64_t populated = 0;  // bytes from `base` already faulted in
  uint64_t live = 0;       // bytes of values not yet released
  size_t index = 0;        // position in `slabs_`
};

ValueArena::ValueArena() = default;

ValueArena::~ValueArena() {
  for (auto& slab : slabs_) ::munmap(slab->base, slab->mapped);
}

ValueArena::Slab* ValueArena::new_slab(uint64_t capacity) {
  // Big slabs are placed on huge-page boundaries and asked for huge pages: one page fault then
  // brings in 2 MiB instead of 4 KiB.
  bool huge = capacity >= kHugePage;
  uint64_t usable = round_up(capacity, huge ? kHugePage : kPage);
  uint64_t mapped = huge ? usable + kHugePage : usable;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<uint8_t*>(p);
  if (huge) {
    auto addr = reinterpret_cast<uintptr_t>(base);
    uint64_t head = round_up(addr, kHugePage) - addr;
    if (head > 0) ::munmap(base, head);
    uint64_t tail = mapped - head - usable;
    if (tail > 0) ::munmap(base + head + usable, tail);
    base += head;
    mapped = usable;
#ifdef MADV_HUGEPAGE
    ::madvise(base, usable, MADV_HUGEPAGE);
#endif
  }
  auto slab = std::make_unique<Slab>();
  slab->base = base;
  slab->mapped = mapped;
  slab->capacity = usable;
  slab->index = slabs_.size();
  slabs_.push_back(std::move(slab));
  return slabs_.back().get();
}

void ValueArena::populate(Slab* slab) {
  // Faulting pages in one by one traps into the kernel (and, in a virtual machine, often into
  // the host) for every page; asking for a run of them at once is many times cheaper. Where the
  // system cannot, the pages are faulted in as they are written.
  if (slab->used <= slab->populated || !populate_) return;
  uint64_t upto = std::min(slab->capacity, round_up(slab->used, kPopulateStep));
  if (::madvise(slab->base + slab->populated, upto - slab->populated, MADV_POPULATE_WRITE) != 0) {
    populate_ = false;
    return;
  }
  slab->populated = upto;
}

void ValueArena::free_slab(Slab* slab) {
  ::munmap(slab->base, slab->mapped);
  size_t at = slab->index;
  if (at + 1 != slabs_.size()) {
    slabs_[at] = std::move(slabs_.back());
    slabs_[at]->index = at;
  }
  slabs_.pop_back();
}

ValueArena::Ref ValueArena::allocate(uint64_t size) {
  if (size == 0) return {};
  Slab* slab;
  if (size > kLargeValue) {
    slab = new_slab(size);
  } else {
    // A full slab stays for as long as values in it live (an empty one was already rewound by
    // `release`, so it never reaches here).
    if (current_ == nullptr || current_->capacity - current_->used < size) {
      current_ = new_slab(kSlabSize);
    }
    slab = current_;
  }
  Ref ref{slab, slab->base + slab->used, size};
  slab->used += size;
  populate(slab);
  slab->live += size;
  live_ += size;
  return ref;
}

ValueArena::Ref ValueArena::copy(std::span<const uint8_t> bytes) {
  Ref ref = allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(ref.data, bytes.data(), bytes.size());
  return ref;
}

ValueArena::Ref ValueArena::overwrite(const Ref& ref, std::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    release(ref);
    return {};
  }
  std::memcpy(ref.data, bytes.data(), bytes.size());
  const Ref tail{ref.slab, ref.data + bytes.size(), ref.size - bytes.size()};
  if (tail.size > 0) {
    // Never the slab's last bytes: the value itself still lives in it.
    tail.slab->live -= tail.size;
    live_ -= tail.size;
  }
  return {ref.slab, ref.data, bytes.size()};
}

void ValueArena::release(const Ref& ref) {
  if (ref.slab == nullptr) return;
  Slab* slab = ref.slab;
  slab->live -= ref.size;
  live_ -= ref.size;
  if (slab->live != 0) return;
  if (slab == current_) {
    slab->used = 0;
  } else {
    free_slab(slab);
  }
}

}  // namespace quorvex::store
