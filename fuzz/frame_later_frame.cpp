// Fuzzes the torn-tail look-ahead: the first input byte picks the offset of the frame whose
// length ran past the end, the rest is the log. The answer must agree with trying every offset
// directly, with a stand-in record check (payloads starting with 'r'). The same log is then read
// by a judging `FileReader` (in a memory file): its frames are those of a plain walk, and at the
// first frame that does not verify it says `Damaged` exactly when some later frame verifies.
#include "platform/frame.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace quorvex::platform::frame;

bool is_record(std::span<const uint8_t> p) { return !p.empty() && p[0] == 'r'; }

// Whether a whole frame that verifies and that `is_record` accepts starts after `from`.
bool brute_later(std::span<const uint8_t> log, uint64_t from) {
  for (uint64_t at = from + 1; at + kHeaderSize <= log.size(); ++at) {
    Header h = decode_header(log.data() + at);
    if (h.length > log.size() - at - kHeaderSize) continue;
    auto payload = log.subspan(at + kHeaderSize, h.length);
    if (crc32(payload) == h.crc && is_record(payload)) return true;
  }
  return false;
}

void check_judging_reader(std::span<const uint8_t> log) {
  int fd = ::memfd_create("log", MFD_CLOEXEC);
  if (fd < 0) return;
  if (!log.empty() && ::write(fd, log.data(), log.size()) != static_cast<ssize_t>(log.size())) {
    ::close(fd);
    return;
  }
  SpanReader plain(log);
  FileReader judging(fd, log.size(), is_record);
  for (;;) {
    Step want = plain.next();
    auto got = judging.next();
    if (!got || got->offset != want.offset) std::abort();
    if (want.status == Status::Frame) {
      if (got->status != Status::Frame || got->payload.size() != want.payload.size()) std::abort();
      continue;
    }
    const bool judged = want.status == Status::TornPayload || want.status == Status::CrcMismatch;
    const bool later = judged && brute_later(log, want.offset);
    if (later) {
      if (got->status != Status::Damaged || got->damage != want.status) std::abort();
      if (got->later <= want.offset || got->later + kHeaderSize > log.size()) std::abort();
      Header h = decode_header(log.data() + got->later);
      if (h.length > log.size() - got->later - kHeaderSize) std::abort();
      auto payload = log.subspan(got->later + kHeaderSize, h.length);
      if (crc32(payload) != h.crc || !is_record(payload)) std::abort();
    } else if (got->status != want.status) {
      std::abort();
    }
    break;
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> log(data + 1, size - 1);
  uint64_t from = log.empty() ? 0 : data[0] % log.size();

  const bool expected = brute_later(log, from);
  auto found = find_later_frame(log, from, is_record);
  if (found.has_value() != expected) std::abort();
  if (found && (*found <= from || *found + kHeaderSize > log.size())) std::abort();

  check_judging_reader(log);
  return 0;
}
