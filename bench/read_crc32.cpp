// The floor of opening a data directory: a plain sequential read of each file named on the
// command line through one reused 1 MiB buffer, with the CRC-32 (zlib) the store's log checks.
// Prints each file's size and checksum.
//   read_crc32 <file>...
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/frame.hpp"

int main(int argc, char** argv) {
  std::vector<uint8_t> buf(1 << 20);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "read_crc32: %s: %s\n", argv[i], std::strerror(errno));
      status = 1;
      continue;
    }
    uint32_t crc = 0;
    unsigned long long total = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(stderr, "read_crc32: %s: %s\n", argv[i], std::strerror(errno));
        status = 1;
        break;
      }
      if (n == 0) break;
      crc = quorvex::platform::frame::crc32({buf.data(), static_cast<size_t>(n)}, crc);
      total += static_cast<unsigned long long>(n);
    }
    ::close(fd);
    std::printf("%s %llu %08x\n", argv[i], total, crc);
  }
  return status;
}
