// Writes to stdout a torn tail crafted against the judgement of torn tails: a frame head stating
// 2 GiB, then frames 12 bytes apart, each stating the length that ends where one last whole frame
// begins, each checksum matching (combined back to front), each payload beginning with the
// envelope of a column-log record. Old judgements took time quadratic in its size.
//   nested_chain_tail <bytes>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

uLong crc_of(const std::string& s) {
  return ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nested_chain_tail <bytes>\n");
    return 2;
  }
  const size_t count = std::strtoull(argv[1], nullptr, 10) / 12;
  const std::string head("\xF1\xD0\x01\xA3", 4);
  std::string last_payload = "\x01\x1Esht_01ARZ3NDEKTSV4RRFFQ69G5FAV" + std::string(40, '\0');
  const std::string last = le32(static_cast<uint32_t>(last_payload.size())) +
                           le32(static_cast<uint32_t>(crc_of(last_payload))) + last_payload;
  std::string units(count * 12, '\0');
  uLong tail_crc = 0;
  size_t tail_len = 0;
  const uLong head_crc = crc_of(head);
  for (size_t i = count; i-- > 0;) {
    const auto crc = ::crc32_combine(head_crc, tail_crc, static_cast<z_off_t>(tail_len));
    const std::string unit = le32(static_cast<uint32_t>(4 + tail_len)) +
                             le32(static_cast<uint32_t>(crc)) + head;
    units.replace(i * 12, 12, unit);
    tail_crc = ::crc32_combine(crc_of(unit), tail_crc, static_cast<z_off_t>(tail_len));
    tail_len += 12;
  }
  const std::string torn("\x00\x00\x00\x80\x00\x00\x00\x00", 8);
  std::fwrite(torn.data(), 1, torn.size(), stdout);
  std::fwrite(units.data(), 1, units.size(), stdout);
  std::fwrite(last.data(), 1, last.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
