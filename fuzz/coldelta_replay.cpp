// Fuzz target: the column-delta log's frame scanners over the input as a whole `coldelta` file,
// held in memory files: the healing scan at open and the whole-file replay with its tail cut.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "columnar/wal.hpp"
#include "platform/log.hpp"

namespace {

int memfile(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("coldelta", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex;
  static bool quiet = [] {
    platform::log::set_filter("error");
    return true;
  }();
  (void)quiet;

  int heal_fd = memfile(data, size);
  if (heal_fd >= 0) {
    std::string path = "/proc/self/fd/" + std::to_string(heal_fd);
    auto healed = columnar::heal_torn_tail(heal_fd, path, size);
    if (healed) {
      // A healed log ends with a whole frame: healing it again changes nothing.
      off_t end = ::lseek(heal_fd, 0, SEEK_END);
      if (end < 0 || static_cast<uint64_t>(end) != *healed) std::abort();
      auto again = columnar::heal_torn_tail(heal_fd, path, *healed);
      if (!again || *again != *healed) std::abort();
    }
    ::close(heal_fd);
  }

  int fd = memfile(data, size);
  if (fd < 0) return 0;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto records = columnar::wal::replay(path);
  if (records) {
    // A replayed (and cut) log replays to the same records and stays as it is.
    off_t cut = ::lseek(fd, 0, SEEK_END);
    auto again = columnar::wal::replay(path);
    if (!again || *again != *records || ::lseek(fd, 0, SEEK_END) != cut) std::abort();
  }
  ::close(fd);
  return 0;
}
