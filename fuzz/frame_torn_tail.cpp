// Fuzzes the rule that tells a torn tail from damage. The first input byte picks the record check
// (payloads starting with 'r'; one that takes empty payloads and any first byte; or one that
// refuses a payload at its first byte below 'a', shown a payload a few bytes at a time and charging
// each byte it reads as a decoded element, so that its meter can stop it) and a work
// budget (the judgement's own, or a small one that the judgement meets), the rest is the log. A
// judging `FileReader` (on a memory file) must read the frames a plain walk reads, and at the first
// frame that does not verify say what the rule, tried at every offset, says: damage for a whole
// frame failing its checksum; for a length past the end, damaged length when the bytes after the
// header match the checksum, damage when a later frame verifies and the file ends after it or a
// second frame verifies, else a torn tail. The judgement in memory agrees, and its work never
// passes its budget, whatever the size of the windows it reads; under a small budget it agrees or
// answers `NotJudged`. Given at least what
// reading the bytes costs, it answers `NotJudged` only when a frame after the torn one has a
// checksum that matches, and without one it charges no more than the reads.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/frame.hpp"
#include "platform/tail_judge.hpp"
#include "support/frame_span_reader.hpp"

namespace {

using namespace quorvex::platform::frame;

const RecordCheck& check_of(uint8_t selector) {
  static const RecordCheck strict = [] {
    RecordCheck c;
    c.may_begin = [](std::span<const uint8_t> head) { return head[0] == 'r'; };
    c.read = [](std::span<const uint8_t> p, bool whole, CheckMeter&) {
      if (p.empty()) return whole ? Reading::NotRecord : Reading::NeedMore;
      return p[0] == 'r' ? Reading::Record : Reading::NotRecord;
    };
    return c;
  }();
  static const RecordCheck lax = [] {
    RecordCheck c;
    c.read = [](std::span<const uint8_t> p, bool whole, CheckMeter&) {
      if (!whole) return Reading::NeedMore;
      return p.size() % 3 != 1 ? Reading::Record : Reading::NotRecord;
    };
    return c;
  }();
  static const RecordCheck picky = [] {
    RecordCheck c;
    c.read = [](std::span<const uint8_t> p, bool whole, CheckMeter& meter) {
      for (const uint8_t b : p) {
        if (!meter.charge(kElementCharge)) return Reading::NotRecord;
        if (b < 'a') return Reading::NotRecord;
      }
      return whole ? Reading::Record : Reading::NeedMore;
    };
    return c;
  }();
  switch (selector % 3) {
    case 0:
      return strict;
    case 1:
      return lax;
    default:
      return picky;
  }
}

bool verifies(std::span<const uint8_t> log, uint64_t at, const RecordCheck& check) {
  if (at + kHeaderSize > log.size()) return false;
  Header h = decode_header(log.data() + at);
  if (h.length > log.size() - at - kHeaderSize) return false;
  auto payload = log.subspan(at + kHeaderSize, h.length);
  CheckMeter meter(UINT64_MAX);
  return quorvex::platform::crc32(payload) == h.crc &&
         check.read(payload, true, meter) == Reading::Record;
}

// Whether some offset after `from` starts a whole frame whose checksum matches.
bool any_checksum_matches(std::span<const uint8_t> log, uint64_t from) {
  for (uint64_t at = from + 1; at + kHeaderSize <= log.size(); ++at) {
    Header h = decode_header(log.data() + at);
    if (h.length > log.size() - at - kHeaderSize) continue;
    if (quorvex::platform::crc32(log.subspan(at + kHeaderSize, h.length)) == h.crc) return true;
  }
  return false;
}

detail::TailVerdict brute(std::span<const uint8_t> log, uint64_t from, const RecordCheck& check) {
  Header h = decode_header(log.data() + from);
  if (log.size() > from + kHeaderSize &&
      quorvex::platform::crc32(log.subspan(from + kHeaderSize)) == h.crc) {
    return {detail::Tail::LengthDamaged, 0};
  }
  for (uint64_t at = from + 1; at + kHeaderSize <= log.size(); ++at) {
    if (!verifies(log, at, check)) continue;
    const uint64_t next = at + kHeaderSize + decode_header(log.data() + at).length;
    if (next == log.size() || verifies(log, next, check)) return {detail::Tail::Damaged, at};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const RecordCheck& check = check_of(data[0]);
  std::span<const uint8_t> log(data + 1, size - 1);

  int fd = ::memfd_create("log", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (!log.empty() && ::write(fd, log.data(), log.size()) != static_cast<ssize_t>(log.size())) {
    ::close(fd);
    return 0;
  }
  quorvex::testing::SpanFrameReader plain(log);
  FileReader judging(fd, log.size(), &check);
  for (;;) {
    Step want = plain.next();
    auto got = judging.next();
    if (!got || got->offset != want.offset) std::abort();
    if (want.status == Status::Frame) {
      if (got->status != Status::Frame || got->payload.size() != want.payload.size()) std::abort();
      continue;
    }
    if (want.status != Status::TornPayload) {
      if (got->status != want.status) std::abort();
      break;
    }
    const auto verdict = brute(log, want.offset, check);
    const auto in_memory = detail::judge_tail(log, want.offset, check);
    if (in_memory.tail != verdict.tail || in_memory.later != verdict.later) std::abort();
    const uint64_t judged = log.size() - want.offset;
    // Windows of a few blocks: payloads end in later windows, their blocks kept, the frames after
    // them read; the verdict is the same.
    const size_t window = size_t{32} << (data[0] >> 6);
    const auto windowed = detail::judge_tail(
        log, want.offset, check, detail::read_charge(judged, window) + in_memory.budget, window);
    if (windowed.tail != verdict.tail || windowed.later != verdict.later) std::abort();
    if (windowed.matched == 0 && windowed.work > detail::read_charge(judged, window)) std::abort();
    if (in_memory.budget != detail::tail_budget(judged) || in_memory.work > in_memory.budget) {
      std::abort();
    }
    // A budget of a few units a byte, picked by the selector's high bits, that the judgement may
    // meet: it stops before passing it, and says what the rule says unless it stopped.
    const uint64_t small = judged * (data[0] >> 2) / 4;
    const auto bounded = detail::judge_tail(log, want.offset, check, small);
    if (bounded.work > small || bounded.budget != small) std::abort();
    if (bounded.tail != detail::Tail::NotJudged &&
        (bounded.tail != verdict.tail || bounded.later != verdict.later)) {
      std::abort();
    }
    // The reads paid for, and a few units a byte more: only checksums that match can use them up.
    const uint64_t reads = detail::read_charge(judged);
    const auto paid = detail::judge_tail(log, want.offset, check, reads + small);
    if (paid.work > reads + small) std::abort();
    if (paid.matched == 0 && paid.work > reads) std::abort();
    if (paid.tail == detail::Tail::NotJudged && !any_checksum_matches(log, want.offset)) {
      std::abort();
    }
    if (paid.tail != detail::Tail::NotJudged &&
        (paid.tail != verdict.tail || paid.later != verdict.later)) {
      std::abort();
    }
    if (in_memory.matched == 0 && in_memory.work > reads) std::abort();
    switch (verdict.tail) {
      case detail::Tail::Torn:
        if (got->status != Status::TornPayload) std::abort();
        break;
      case detail::Tail::LengthDamaged:
        if (got->status != Status::LengthDamaged) std::abort();
        break;
      case detail::Tail::Damaged:
        if (got->status != Status::Damaged || got->later != verdict.later) std::abort();
        break;
      case detail::Tail::NotJudged:  // the brute force always judges
        std::abort();
    }
    if (got->length != want.length || got->stored_crc != want.stored_crc) std::abort();
    break;
  }
  ::close(fd);
  return 0;
}
