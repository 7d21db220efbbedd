// Writes to stdout a torn tail for the bench of opening a log with one: a frame head stating
// 2 GiB, then about <bytes> bytes of one shape.
//   crafted_tail <shape> <bytes>
// Shapes: frames-02 and frames-01 (9-byte frames whose checksum matches, payload 02 or 01: none
// a record of the record log or of the column log), dense-far (every fourth offset states a
// length that fits and ends far away, at a different place each time, its payload's head allowed
// by both logs), counters (u32 little-endian counters 1, 2, 3, ...), bitmap (01 00 00 00: a
// boolean column true on every 32nd row), random (random bytes), cbor01 (a CBOR array of the
// integers 0 and 1, one byte each, periodic, as a column of 0/1 numbers holds), nested-batch and
// nested-compacted (64 frames whose checksums match, nested and all running to the end, each a
// record one element short that decodes to its last byte: a `Batch` of 4-byte `Delete`s for the
// record log, a `CompactedChunks` whose id array states one id more for the column log).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "platform/crc.hpp"
#include "support/nested_tails.hpp"

namespace {

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

std::string framed(const std::string& payload) {
  const uint32_t crc =
      quorvex::platform::crc32({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  return le32(static_cast<uint32_t>(payload.size())) + le32(crc) + payload;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crafted_tail <shape> <bytes>\n");
    return 2;
  }
  const std::string_view shape = argv[1];
  const size_t n = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 rng(1);
  size_t written = 0;
  std::fwrite("\x00\x00\x00\x80\x00\x00\x00\x00", 1, 8, stdout);
  namespace nested = quorvex::testing::nested_tails;
  if (shape == "nested-batch" || shape == "nested-compacted") {
    const std::string tail =
        shape == "nested-batch" ? nested::nested_batches(64, n / 4)
                                : nested::nested_compacted(64, n, "sht_01ARZ3NDEKTSV4RRFFQ69G5FAV");
    std::fwrite(tail.data(), 1, tail.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::string chunk;
  uint32_t counter = 0;
  while (written < n) {
    chunk.clear();
    while (chunk.size() < (1 << 16)) {
      if (shape == "frames-02") {
        chunk += framed("\x02");
      } else if (shape == "frames-01") {
        chunk += framed("\x01");
      } else if (shape == "dense-far") {
        const auto span = static_cast<uint32_t>(std::max<size_t>(n >> 16, 2));
        chunk += le32(static_cast<uint32_t>(rng() % span) << 16 | 0xFB02);
      } else if (shape == "counters") {
        chunk += le32(++counter);
      } else if (shape == "bitmap") {
        chunk += le32(1);
      } else if (shape == "cbor01") {
        chunk += static_cast<char>((counter++ * 7 / 3) % 2);
      } else if (shape == "random") {
        chunk += le32(static_cast<uint32_t>(rng()));
      } else {
        std::fprintf(stderr, "crafted_tail: unknown shape %s\n", argv[1]);
        return 2;
      }
    }
    const size_t take = std::min(chunk.size(), n - written);
    std::fwrite(chunk.data(), 1, take, stdout);
    written += take;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
