// Replay of a generated column-delta log of one million records: the whole-file replay (read,
// CRC, decode into records), the healing walk at open (read, CRC), our decoder over the same
// payloads in memory, libcbor's tree decode of the same payloads, and a plain read + CRC-32 of
// the file as the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "columnar/codec/codec.hpp"
#include "columnar/wal.hpp"
#include "platform/envelope.hpp"
#include "platform/frame.hpp"
#include "sample_cells.hpp"

#ifdef QX_HAVE_LIBCBOR
#include <cbor.h>
#endif

namespace {

using namespace quorvex;
using columnar::ColumnWalRecord;

constexpr size_t kRecords = 1'000'000;
constexpr size_t kSheets = 16;
constexpr size_t kColumns = 6;

// A mix like an ingesting sheet service writes: six in ten appends of a full row, three in ten
// updates of one or two cells, one in ten soft deletes, over 16 sheets.
ColumnWalRecord make_record(std::mt19937_64& rng, const std::vector<types::HeaderId>& headers) {
  using R = ColumnWalRecord;
  const types::SheetId sheet(types::Ulid(1 + rng() % kSheets));
  const types::EntryId entry{types::Ulid(rng())};
  const int64_t at = 1700000000000000 + static_cast<int64_t>(rng() % 1000000000);
  const uint64_t kind = rng() % 10;
  if (kind < 6) {
    types::CellList cells;
    for (size_t c = 0; c < kColumns; ++c) cells.emplace_back(headers[c], bench::make_cell(rng, c));
    return {R::AppendRow{sheet, entry, at, types::UserId(types::Ulid(9)), std::move(cells)}};
  }
  if (kind < 9) {
    types::CellList changes;
    for (size_t c = 0; c < 1 + rng() % 2; ++c) {
      const size_t col = rng() % kColumns;
      changes.emplace_back(headers[col], bench::make_cell(rng, col));
    }
    return {R::UpdateCells{sheet, entry, at, std::nullopt, 1, 2, std::move(changes)}};
  }
  return {R::SoftDelete{sheet, entry, at}};
}

struct Log {
  std::filesystem::path path;
  std::vector<uint8_t> bytes;  // the file's content, for the in-memory decoders
  std::vector<std::pair<size_t, size_t>> payloads;  // offset and length of each payload
};

const Log& log_file() {
  static const Log log = [] {
    Log l;
    const char* tmp = std::getenv("TMPDIR");
    l.path = std::filesystem::path(tmp ? tmp : "/tmp") /
             ("quorvex-bench-coldelta-" + std::to_string(::getpid()));
    std::mt19937_64 rng(42);
    std::vector<types::HeaderId> headers;
    for (size_t c = 0; c < kColumns; ++c) headers.emplace_back(types::Ulid(1000 + c));
    for (size_t r = 0; r < kRecords; ++r) {
      const size_t at = l.bytes.size();
      if (!columnar::codec::encode_record(make_record(rng, headers), l.bytes)) std::abort();
      l.payloads.emplace_back(at + platform::frame::kHeaderSize,
                              l.bytes.size() - at - platform::frame::kHeaderSize);
    }
    int fd = ::open(l.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < l.bytes.size()) {
      ssize_t n = ::write(fd, l.bytes.data() + done, l.bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    std::atexit([] { std::filesystem::remove(log_file().path); });
    return l;
  }();
  return log;
}

void report(benchmark::State& state, size_t records, uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

// The whole-file replay as the operator commands run it: read, check, decode every record.
void BM_WalReplay(benchmark::State& state) {
  const Log& l = log_file();
  size_t records = 0;
  for (auto _ : state) {
    size_t n = 0;
    auto r = columnar::wal::replay_each(l.path, [&](ColumnWalRecord&& rec) {
      ++n;
      benchmark::DoNotOptimize(rec);
    });
    if (!r || n != kRecords) state.SkipWithError("replay failed");
    records += n;
  }
  report(state, records, state.iterations() * l.bytes.size());
}
BENCHMARK(BM_WalReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

// The healing walk at open over a sound log: every frame's checksum verified, nothing cut.
void BM_HealOnOpen(benchmark::State& state) {
  const Log& l = log_file();
  for (auto _ : state) {
    int fd = ::open(l.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) state.SkipWithError("open failed");
    auto healed = columnar::heal_torn_tail(fd, l.path, l.bytes.size());
    ::close(fd);
    if (!healed || *healed != l.bytes.size()) state.SkipWithError("heal failed");
  }
  report(state, state.iterations() * kRecords, state.iterations() * l.bytes.size());
}
BENCHMARK(BM_HealOnOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

// Our decoder alone over the payloads already in memory (no I/O, no CRC).
void BM_DecodeRecordInMemory(benchmark::State& state) {
  const Log& l = log_file();
  size_t records = 0;
  for (auto _ : state) {
    for (const auto& [at, len] : l.payloads) {
      auto rec = columnar::codec::decode_record(std::span<const uint8_t>(l.bytes).subspan(at, len));
      if (!rec) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(rec);
    }
    records += l.payloads.size();
  }
  report(state, records, state.iterations() * l.bytes.size());
}
BENCHMARK(BM_DecodeRecordInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef QX_HAVE_LIBCBOR
// libcbor's tree decode of the same CBOR items (after the three envelope bytes), in memory.
void BM_LibcborDecodeInMemory(benchmark::State& state) {
  const Log& l = log_file();
  size_t records = 0;
  for (auto _ : state) {
    for (const auto& [at, len] : l.payloads) {
      struct cbor_load_result result;
      const size_t skip = platform::envelope::kHeaderSize;
      cbor_item_t* item = cbor_load(l.bytes.data() + at + skip, len - skip, &result);
      if (item == nullptr) state.SkipWithError("libcbor decode failed");
      benchmark::DoNotOptimize(item);
      cbor_decref(&item);
    }
    records += l.payloads.size();
  }
  report(state, records, state.iterations() * l.bytes.size());
}
BENCHMARK(BM_LibcborDecodeInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

// The floor: read the file in 1 MiB pieces and compute its CRC-32.
void BM_PlainReadCrc32(benchmark::State& state) {
  const Log& l = log_file();
  std::vector<uint8_t> buf(1 << 20);
  for (auto _ : state) {
    int fd = ::open(l.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) state.SkipWithError("open failed");
    uint32_t crc = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
      crc = platform::crc32(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), crc);
    }
    ::close(fd);
    benchmark::DoNotOptimize(crc);
  }
  report(state, state.iterations() * kRecords, state.iterations() * l.bytes.size());
}
BENCHMARK(BM_PlainReadCrc32)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
