// The snapshot of the one-million-row, ten-column sheet as files, and its decoding timed in a
// process of its own (so that its peak RSS can be measured alone).
//   snapshot_file make <dir>    writes <dir>/snapshot.blob (the whole blob) and
//                               <dir>/snapshot.arrows (the Arrow stream inside it)
//   snapshot_file decode <blob> [runs]
// `decode` reads the blob, decodes it `runs` times (default 1; the store of one run is freed
// before the next) and prints {"bytes":..,"seconds":..,"rows":..,"decoded_bytes":..}: the mean
// time of a run and the decoded store's own size estimate.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "columnar/chunked.hpp"
#include "million_rows.hpp"
#include "platform/fs.hpp"

namespace {

using namespace quorvex;

int fail(const std::string& what) {
  std::fprintf(stderr, "snapshot_file: %s\n", what.c_str());
  return 1;
}

bool write_file(const std::filesystem::path& path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

int make(const std::filesystem::path& dir) {
  const auto schema = bench::million_rows_schema();
  std::mt19937_64 rng(7);
  columnar::ChunkedColumnStore store(types::SheetId(types::Ulid(1)), schema, 0);
  store.invalidate_indexes_except({});
  for (uint64_t i = 0; i < bench::kMillionRows; ++i) {
    auto ok = store.append_row(bench::million_rows_id(i), bench::million_rows_row(rng, schema, i),
                               static_cast<int64_t>(i));
    if (!ok) return fail(ok.error().message());
  }
  auto blob = store.to_arrow_bytes(false);
  if (!blob) return fail(blob.error().message());
  const auto& b = *blob;
  const uint32_t len = b[5] | b[6] << 8 | b[7] << 16 | static_cast<uint32_t>(b[8]) << 24;
  std::filesystem::create_directories(dir);
  if (!write_file(dir / "snapshot.blob", b.data(), b.size()) ||
      !write_file(dir / "snapshot.arrows", b.data() + 9, len)) {
    return fail("cannot write into " + dir.string());
  }
  std::printf("{\"rows\":%llu,\"blob_bytes\":%zu,\"stream_bytes\":%u}\n",
              static_cast<unsigned long long>(bench::kMillionRows), b.size(), len);
  return 0;
}

int decode(const std::filesystem::path& path, int runs) {
  auto bytes = platform::fs::read_regular_file(path, {.max_bytes = uint64_t{1} << 34});
  if (!bytes) return fail(bytes.error().message());
  const std::span<const uint8_t> blob(reinterpret_cast<const uint8_t*>(bytes->data()),
                                      bytes->size());
  double total = 0;
  size_t rows = 0;
  uint64_t decoded = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto store =
        columnar::ChunkedColumnStore::from_arrow_bytes(types::SheetId(types::Ulid(1)), blob);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!store) return fail(store.error().message());
    total += s;
    rows = store->position_count();
    decoded = store->bytes_estimate();
  }
  std::printf("{\"bytes\":%zu,\"seconds\":%.6f,\"rows\":%zu,\"decoded_bytes\":%llu}\n", blob.size(),
              total / runs, rows, static_cast<unsigned long long>(decoded));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 3 && mode == "make") return make(argv[2]);
  if ((argc == 3 || argc == 4) && mode == "decode") {
    return decode(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 1);
  }
  std::fprintf(stderr, "usage: snapshot_file make <dir> | snapshot_file decode <blob> [runs]\n");
  return 2;
}
