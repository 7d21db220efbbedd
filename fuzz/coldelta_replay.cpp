// Fuzz target: the column-delta log's frame scanners over the input as a whole `coldelta` file:
// the healing walk at open (on a memory file, through its descriptor), the whole-file replay
// with its tail cut (on a scratch file, by its path), which must agree with the healing walk on
// what is a torn tail and what is damage, and the read-back of records by offset: at the offsets
// the replay gave it yields the same records, at offsets taken from the input it fails cleanly or
// yields records. The record check of the torn-tail judgement is held to the decoder on the input
// as one payload: a record exactly when it decodes, and on a part of it, undecided exactly when the
// decoder runs out.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "columnar/codec/codec.hpp"
#include "columnar/wal.hpp"
#include "platform/log.hpp"
#include "scratch_file.hpp"
#include "support/column_record_oracle.hpp"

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

void check_agrees_with_the_decoder(std::span<const uint8_t> payload) {
  using namespace quorvex;
  using platform::frame::Reading;
  const auto& check = columnar::wal::tail_record_check();
  for (const bool whole : {true, false}) {
    platform::frame::CheckMeter meter(UINT64_MAX);
    const Reading reading = check.read(payload, whole, meter);
    const Reading want = testing::column_decoder_reading(payload, whole);
    if (reading != want || meter.stopped()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex;
  static bool quiet = [] {
    platform::log::set_filter("error");
    return true;
  }();
  (void)quiet;
  check_agrees_with_the_decoder({data, size});
  if (size > 8) check_agrees_with_the_decoder({data + 8, size - 8});

  // What the healing walk did: kept this many bytes, or refused the log as damaged.
  std::optional<uint64_t> healed_to;
  bool heal_refused = false;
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
      healed_to = *healed;
    } else if (healed.error().kind() == columnar::ColumnError::Kind::WalCorruption) {
      heal_refused = true;
      // Damage is refused with nothing cut.
      if (::lseek(heal_fd, 0, SEEK_END) != static_cast<off_t>(size)) std::abort();
    }
    ::close(heal_fd);
  }

  static const std::string path = fuzz::scratch_path("coldelta");
  fuzz::write_scratch(path, data, size);
  auto records = columnar::wal::replay(path);
  // The healing walk and the replay tell a torn tail from damage alike.
  if (healed_to && (!records || static_cast<uint64_t>(fuzz::scratch_size(path)) != *healed_to)) {
    std::abort();
  }
  if (heal_refused &&
      (records || records.error().kind() != columnar::ColumnError::Kind::WalCorruption)) {
    std::abort();
  }
  if (records) {
    // A replayed (and cut) log replays to the same records and stays as it is.
    off_t cut = fuzz::scratch_size(path);
    auto again = columnar::wal::replay(path);
    if (!again || *again != *records || fuzz::scratch_size(path) != cut) std::abort();

    std::vector<uint64_t> offsets;
    uint64_t verified = 0;
    auto listed = columnar::wal::replay_each(
        path, [&](columnar::ColumnWalRecord&&, uint64_t at) { offsets.push_back(at); },
        columnar::codec::SnapshotBytes::kSkip, &verified);
    if (!listed || offsets.size() != records->size() || static_cast<off_t>(verified) != cut) {
      std::abort();
    }
    std::vector<columnar::ColumnWalRecord> back;
    auto read = columnar::wal::replay_at(
        path, offsets,
        [&](columnar::ColumnWalRecord&& r, uint64_t) { back.push_back(std::move(r)); });
    if (!read || back != *records) std::abort();
  }
  // Offsets out of the input itself: anything but a crash or a runaway allocation.
  std::vector<uint64_t> wild = {0, size / 2, size, size + 8};
  for (size_t i = 0; i + 8 <= size && wild.size() < 8; i += 8) {
    uint64_t v = 0;
    std::memcpy(&v, data + i, 8);
    wild.push_back(v % (size + 16));
  }
  (void)columnar::wal::replay_at(path, wild, [](columnar::ColumnWalRecord&&, uint64_t) {});
  return 0;
}
