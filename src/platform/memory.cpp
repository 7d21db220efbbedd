#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/signal_cleanup.hpp"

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

namespace {

std::string_view g_report;
std::terminate_handler g_previous_terminate = nullptr;

bool failed_to_allocate() noexcept {
  const std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

[[noreturn]] void on_terminate() {
  if (failed_to_allocate()) {
    remove_registered_paths();
    (void)std::fflush(stdout);
    std::string_view rest = g_report;
    while (!rest.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(1);
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

void end_cleanly_when_memory_runs_out(std::string_view report) {
  g_report = report;
  std::terminate_handler previous = std::set_terminate(on_terminate);
  if (previous != on_terminate) g_previous_terminate = previous;
}

}  // namespace quorvex::platform
