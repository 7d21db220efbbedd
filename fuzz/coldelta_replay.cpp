// Fuzz target: the column-delta log's frame scanners over the input as a whole `coldelta` file:
// the healing walk at open (on a memory file, through its descriptor) and the whole-file replay
// with its tail cut (on a scratch file, by its path).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "columnar/wal.hpp"
#include "platform/log.hpp"
#include "scratch_file.hpp"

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
    } else if (healed.error().kind() == columnar::ColumnError::Kind::WalCorruption &&
               ::lseek(heal_fd, 0, SEEK_END) != static_cast<off_t>(size)) {
      std::abort();  // damage is refused with nothing cut
    }
    ::close(heal_fd);
  }

  static const std::string path = fuzz::scratch_path("coldelta");
  fuzz::write_scratch(path, data, size);
  auto records = columnar::wal::replay(path);
  if (records) {
    // A replayed (and cut) log replays to the same records and stays as it is.
    off_t cut = fuzz::scratch_size(path);
    auto again = columnar::wal::replay(path);
    if (!again || *again != *records || fuzz::scratch_size(path) != cut) std::abort();
  }
  return 0;
}
