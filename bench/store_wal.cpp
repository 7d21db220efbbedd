// Replay throughput of the store's write-ahead log on a generated log of at least 1 GB, next to
// two references over the same bytes: a plain read with CRC-32 of the whole file (the floor),
// and LevelDB's log reader (through its public DumpFile entry) on a log of the same record sizes.
// The logs are generated in a temporary directory when the binary starts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/frame.hpp"
#include "store/memory.hpp"
#include "store/wal.hpp"

#ifdef QX_HAVE_LEVELDB
#include <leveldb/dumpfile.h>
#include <leveldb/env.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace quorvex;

// The logs are generated once, and every benchmark then reads them unchanged through these
// globals. Order matters in main: the directory and paths come first, then the store log, whose
// generation records the payload sizes, byte total and record count, and then the LevelDB log,
// which is built from those sizes. The replay and open benchmarks compare what they recovered with
// the record count, so a run that loses records reports an error instead of a speed.
fs::path g_dir;
fs::path g_wal;
fs::path g_leveldb_log;
// Counts frame headers as well as payloads, so it serves both as the generator's stopping point
// and as the bytes read per iteration.
uint64_t g_wal_bytes = 0;
uint64_t g_records = 0;
// One entry per record in log order, so the LevelDB log repeats the same sequence of sizes.
std::vector<uint32_t> g_payload_sizes;

// Value sizes cycle through a small mix of typical record sizes.
constexpr std::array<size_t, 6> kValueSizes = {48, 200, 700, 1500, 4000, 16000};

void write_all(int fd, const std::vector<uint8_t>& buf) {
  size_t done = 0;
  // write may accept only part of the buffer, so the loop resumes after the bytes already taken.
  while (done < buf.size()) {
    ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
    if (n <= 0) {
      std::perror("write");
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
}

void generate_wal(uint64_t target) {
  int fd = ::open(g_wal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<uint8_t> buf, payload;
  auto sheet = *types::SheetId::from_str("sht_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  std::string value(kValueSizes.back(), 'v');
  // Stops at the first frame that reaches the target, so the log may exceed it by less than one
  // frame.
  for (uint64_t i = 0; g_wal_bytes < target; ++i) {
    // Changes 64 bytes at offsets 0, 7, ... 441, so successive values differ. A 48-byte value sees
    // only the first seven of them, up to offset 42.
    for (size_t k = 0; k < 64; ++k)
      value[k * 7 % value.size()] = static_cast<char>('a' + (i + k) % 26);
    size_t vsize = kValueSizes[i % kValueSizes.size()];
    // The key ends in i, so no two puts share a key and recovery should count one put per record.
    store::WalRecord rec = store::WalPut{
        store::StoreKey::sheet(sheet, "entries", "ent_01ARZ3NDEKTSV4RRF" + std::to_string(i)),
        store::Bytes(value.begin(), value.begin() + static_cast<long>(vsize)),
        1700000000000 + static_cast<int64_t>(i)};
    payload.clear();
    store::encode_record(rec, payload);
    platform::frame::append_frame(buf, payload);
    g_payload_sizes.push_back(static_cast<uint32_t>(payload.size()));
    g_wal_bytes += payload.size() + platform::frame::kHeaderSize;
    ++g_records;
    // Frames are batched to a little over 8 MiB per write; the remainder goes out after the loop.
    if (buf.size() > (8 << 20)) {
      write_all(fd, buf);
      buf.clear();
    }
  }
  write_all(fd, buf);
  ::close(fd);
}

#ifdef QX_HAVE_LEVELDB
// CRC-32C (Castagnoli), as LevelDB's log format checksums its fragments.
uint32_t crc32c(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverting on entry and on exit lets calls be chained: passing one call's result as the next
  // call's crc gives the checksum of both pieces joined.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Writes LevelDB's documented log format: 32 KiB blocks of fragments, each with a 7-byte header
// (masked CRC-32C of type and data, length, type). Each record is a write batch header followed
// by filler, sized like the store log's payloads.
void generate_leveldb_log() {
  constexpr size_t kBlock = 32768, kHeader = 7;
  int fd = ::open(g_leveldb_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<uint8_t> buf, record;
  size_t block_offset = 0;
  uint64_t seq = 1;
  for (uint32_t size : g_payload_sizes) {
    // 13 bytes is the least that holds the 8-byte sequence number, the 4-byte count and one tag
    // byte.
    record.assign(size < 13 ? 13 : size, 'x');
    std::memcpy(record.data(), &seq, 8);
    uint32_t count = 1;
    std::memcpy(record.data() + 8, &count, 4);
    record[12] = 0xFF;  // an unknown batch tag: the dump stops at once and prints one line
    ++seq;
    size_t left = record.size(), pos = 0;
    bool begin = true;
    // Splits a record across blocks. For example, 16100 bytes starting at block offset 20000 leave
    // 12768 bytes of space: a first fragment of 12761 fills the block, and a last one of 3339
    // opens the next.
    do {
      size_t space = kBlock - block_offset;
      // A header never straddles two blocks: with 3 bytes left, three zeros are written and a new
      // block starts. After an exactly full block the space is 0 and nothing is padded.
      if (space < kHeader) {
        buf.insert(buf.end(), space, 0);
        block_offset = 0;
        space = kBlock;
      }
      // With exactly 7 bytes left this is 0, giving a header with no data; the record then
      // continues in the next block.
      size_t frag = std::min(left, space - kHeader);
      bool end = frag == left;
      // 1 is a whole record, 2 its first fragment, 3 a middle one and 4 the last.
      uint8_t type = begin && end ? 1 : begin ? 2 : end ? 4 : 3;
      uint32_t c = crc32c(&type, 1);
      c = crc32c(record.data() + pos, frag, c);
      // The format stores the checksum rotated right by 15 bits plus a constant, not the plain
      // CRC.
      uint32_t masked = ((c >> 15) | (c << 17)) + 0xa282ead8u;
      uint8_t header[kHeader];
      std::memcpy(header, &masked, 4);
      // Little-endian length; a fragment is at most 32761 bytes, so 16 bits are enough.
      header[4] = static_cast<uint8_t>(frag & 0xFF);
      header[5] = static_cast<uint8_t>(frag >> 8);
      header[6] = type;
      buf.insert(buf.end(), header, header + kHeader);
      buf.insert(buf.end(), record.begin() + static_cast<long>(pos),
                 record.begin() + static_cast<long>(pos + frag));
      block_offset += kHeader + frag;
      pos += frag;
      left -= frag;
      begin = false;
    } while (left > 0);
    if (buf.size() > (8 << 20)) {
      write_all(fd, buf);
      buf.clear();
    }
  }
  write_all(fd, buf);
  ::close(fd);
}

// Takes the dump's text and keeps only its length, so the timing includes no output to disk.
class NullFile : public leveldb::WritableFile {
 public:
  leveldb::Status Append(const leveldb::Slice& data) override {
    bytes += data.size();
    return {};
  }
  leveldb::Status Close() override { return {}; }
  leveldb::Status Flush() override { return {}; }
  leveldb::Status Sync() override { return {}; }
  uint64_t bytes = 0;
};
#endif

// Decimal megabytes per second, beside the library's binary-prefixed bytes_per_second.
void report_mb_per_s(benchmark::State& state, uint64_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_iteration));
  // kIsRate divides the total by the elapsed time, which is wall time here because the benchmarks
  // are registered with UseRealTime.
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bytes_per_iteration) / 1e6,
                         benchmark::Counter::kIsRate);
}

void BM_PlainReadCrc32(benchmark::State& state) {
  std::vector<uint8_t> buf(1 << 20);
  for (auto _ : state) {
    int fd = ::open(g_wal.c_str(), O_RDONLY);
    uint32_t crc = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      // The running value is passed back in, so the result covers the whole file, not just the
      // last 1 MiB chunk.
      crc = platform::crc32(std::span(buf.data(), static_cast<size_t>(n)), crc);
    }
    ::close(fd);
    benchmark::DoNotOptimize(crc);
  }
  report_mb_per_s(state, g_wal_bytes);
}

void BM_StoreWalReplay(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t records = 0, value_bytes = 0;
    auto ok = store::wal::replay_each(g_wal, [&](store::WalRecord&& r) {
      ++records;
      // std::get would throw for another kind of record, but the generated log holds only puts.
      value_bytes += std::get<store::WalPut>(r).value.size();
    });
    if (!ok || records != g_records) {
      state.SkipWithError("replay failed");
      return;
    }
    benchmark::DoNotOptimize(value_bytes);
  }
  report_mb_per_s(state, g_wal_bytes);
  state.counters["records"] = static_cast<double>(g_records);
}

void BM_StoreWalReplayCollect(benchmark::State& state) {
  for (auto _ : state) {
    // Unlike the callback form, this holds all records in memory at once, and freeing them falls
    // within the timed loop.
    auto records = store::wal::replay(g_wal);
    if (!records || records->size() != g_records) {
      state.SkipWithError("replay failed");
      return;
    }
  }
  report_mb_per_s(state, g_wal_bytes);
}

// The whole recovery of a store whose state is only this log: replay into the sharded map.
void BM_StoreOpen(benchmark::State& state) {
  auto backend = *store::LocalBackend::create(g_dir / "oss");
  for (auto _ : state) {
    // Open receives the directory, not the log's path, so it has to find wal.bin there itself; the
    // put count below confirms that it did.
    auto opened = store::MemoryStore::open(g_dir, backend);
    if (!opened || opened->recovery().from_wal_put != g_records) {
      state.SkipWithError("open failed");
      return;
    }
  }
  report_mb_per_s(state, g_wal_bytes);
}

#ifdef QX_HAVE_LEVELDB
void BM_LevelDbLogReader(benchmark::State& state) {
  // This log has its own headers and padding, so its rate uses its own file size rather than the
  // store log's.
  uint64_t size = fs::file_size(g_leveldb_log);
  for (auto _ : state) {
    NullFile sink;
    auto s = leveldb::DumpFile(leveldb::Env::Default(), g_leveldb_log.string(), &sink);
    if (!s.ok()) {
      state.SkipWithError(s.ToString().c_str());
      return;
    }
    benchmark::DoNotOptimize(sink.bytes);
  }
  report_mb_per_s(state, size);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  uint64_t target = uint64_t{1} << 30;
  if (const char* env = std::getenv("QX_BENCH_WAL_BYTES")) target = std::strtoull(env, nullptr, 10);
  std::string templ = (fs::temp_directory_path() / "quorvex-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return 1;
  g_dir = templ;
  g_wal = g_dir / "wal.bin";
  // DumpFile recognises the kind of file from its name, so the name must have LevelDB's numbered
  // .log form.
  g_leveldb_log = g_dir / "000003.log";
  generate_wal(target);
  std::fprintf(stderr, "generated %s: %llu bytes, %llu records\n", g_wal.c_str(),
               static_cast<unsigned long long>(g_wal_bytes),
               static_cast<unsigned long long>(g_records));
#ifdef QX_HAVE_LEVELDB
  generate_leveldb_log();
  std::fprintf(stderr, "generated %s: %llu bytes\n", g_leveldb_log.c_str(),
               static_cast<unsigned long long>(fs::file_size(g_leveldb_log)));
#endif

  // Iteration counts are fixed, so the library does not search for one by repeating passes over a
  // large log.
  benchmark::RegisterBenchmark("plain_read_crc32", BM_PlainReadCrc32)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("store_wal_replay", BM_StoreWalReplay)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("store_wal_replay_collect", BM_StoreWalReplayCollect)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("store_open", BM_StoreOpen)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2)
      ->UseRealTime();
#ifdef QX_HAVE_LEVELDB
  benchmark::RegisterBenchmark("leveldb_log_reader", BM_LevelDbLogReader)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup leaves the exit status at 0.
  fs::remove_all(g_dir, ec);
  return 0;
}
