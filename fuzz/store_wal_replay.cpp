// Fuzzes log replay: the input is the whole content of `wal.bin`, held in an in-memory file so that
// the real replay (frame reader, record decoder, tail cut) runs on it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/log.hpp"
#include "store/wal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex;
  static bool quiet = [] {
    platform::log::set_filter("error");
    return true;
  }();
  (void)quiet;
  int fd = ::memfd_create("wal.bin", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto records = store::wal::replay(path);
  if (records) {
    // A cut log replays to the same records and stays as it is.
    off_t cut = ::lseek(fd, 0, SEEK_END);
    auto again = store::wal::replay(path);
    if (!again || again->size() != records->size() || ::lseek(fd, 0, SEEK_END) != cut) std::abort();
    for (const auto& r : *records) {
      std::vector<uint8_t> bytes;
      store::encode_record(r, bytes);
      auto back = store::decode_record(bytes);
      if (!back || !(*back == r)) std::abort();
    }
  }
  ::close(fd);
  return 0;
}
