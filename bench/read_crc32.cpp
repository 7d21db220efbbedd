// The floor of opening a data directory: a plain sequential read of each file named on the
// command line through one reused 1 MiB buffer, with the CRC-32 the logs check (the same code).
// Prints each file's size and checksum. With --hold, each file is instead read whole into fresh
// memory of its size and then checksummed: the floor of any reader that keeps the bytes.
//   read_crc32 [--hold] <file>...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/frame.hpp"

int main(int argc, char** argv) {
  std::vector<uint8_t> buf(1 << 20);
  int status = 0;
  bool hold = argc > 1 && std::string_view(argv[1]) == "--hold";
  for (int i = hold ? 2 : 1; i < argc; ++i) {
    int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "read_crc32: %s: %s\n", argv[i], std::strerror(errno));
      status = 1;
      continue;
    }
    uint32_t crc = 0;
    unsigned long long total = 0;
    struct stat st {};
    if (hold && ::fstat(fd, &st) == 0)
      buf = std::vector<uint8_t>(static_cast<size_t>(st.st_size) + 1);
    for (;;) {
      size_t at = hold ? static_cast<size_t>(total) : 0;
      if (at == buf.size()) break;
      ssize_t n = ::read(fd, buf.data() + at, buf.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(stderr, "read_crc32: %s: %s\n", argv[i], std::strerror(errno));
        status = 1;
        break;
      }
      if (n == 0) break;
      if (!hold) crc = quorvex::platform::crc32({buf.data(), static_cast<size_t>(n)}, crc);
      total += static_cast<unsigned long long>(n);
    }
    ::close(fd);
    if (hold) crc = quorvex::platform::crc32({buf.data(), static_cast<size_t>(total)});
    std::printf("%s %llu %08x\n", argv[i], total, crc);
  }
  return status;
}
