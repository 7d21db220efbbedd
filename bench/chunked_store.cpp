// The chunked column store at one million rows of ten columns: appends (rows/s and resident
// bytes per row by the store's own estimate), then the snapshot of that store encoded and decoded
// (MB/s of blob), and the apache-arrow package's tableFromIPC on the same Arrow stream when
// `node` and the package are reachable (NODE_PATH; see bench/arrow_js_decode.js).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "columnar/chunked.hpp"
#include "million_rows.hpp"
#include "platform/process.hpp"

namespace {

using namespace quorvex;
using columnar::ChunkedColumnStore;
using columnar::ColumnKind;
using types::CellValue;

constexpr uint64_t kRows = bench::kMillionRows;

columnar::ColumnSchema schema() { return bench::million_rows_schema(); }

types::CellMap make_row(std::mt19937_64& rng, const columnar::ColumnSchema& s, uint64_t i) {
  return bench::million_rows_row(rng, s, i);
}

std::unique_ptr<ChunkedColumnStore>& built_store() {
  static std::unique_ptr<ChunkedColumnStore> store;
  return store;
}
std::vector<uint8_t>& built_blob() {
  static std::vector<uint8_t> blob;
  return blob;
}

void BM_Append1M(benchmark::State& state) {
  const auto s = schema();
  // Rows are made before the clock runs, so only the store's work is timed.
  std::mt19937_64 rng(7);
  std::vector<types::CellMap> rows;
  rows.reserve(kRows);
  for (uint64_t i = 0; i < kRows; ++i) rows.push_back(make_row(rng, s, i));
  for (auto _ : state) {
    auto store = std::make_unique<ChunkedColumnStore>(types::SheetId(types::Ulid(1)), s, 0);
    for (uint64_t i = 0; i < kRows; ++i) {
      auto ok = store->append_row(bench::million_rows_id(i), rows[i], static_cast<int64_t>(i));
      if (!ok) state.SkipWithError(ok.error().message().c_str());
    }
    state.PauseTiming();
    state.counters["bytes_per_row"] =
        static_cast<double>(store->bytes_estimate()) / static_cast<double>(kRows);
    built_store() = std::move(store);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_Append1M)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SnapshotEncode(benchmark::State& state) {
  if (!built_store()) return state.SkipWithError("no store");
  for (auto _ : state) {
    auto blob = built_store()->to_arrow_bytes(false);
    if (!blob) return state.SkipWithError(blob.error().message().c_str());
    built_blob() = std::move(*blob);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * built_blob().size()));
  state.counters["blob_mb"] = static_cast<double>(built_blob().size()) / 1e6;
}
BENCHMARK(BM_SnapshotEncode)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecode(benchmark::State& state) {
  if (built_blob().empty()) return state.SkipWithError("no blob");
  for (auto _ : state) {
    auto store = ChunkedColumnStore::from_arrow_bytes(types::SheetId(types::Ulid(1)), built_blob());
    if (!store) return state.SkipWithError(store.error().message().c_str());
    benchmark::DoNotOptimize(store->position_count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * built_blob().size()));
}
BENCHMARK(BM_SnapshotDecode)->Iterations(3)->Unit(benchmark::kMillisecond);

// The Arrow stream inside the blob, decoded by apache-arrow in node; its MB/s is of the stream.
void BM_ArrowJsTableFromIPC(benchmark::State& state) {
  const auto& blob = built_blob();
  if (blob.size() < 9) return state.SkipWithError("no blob");
  const uint32_t len =
      blob[5] | blob[6] << 8 | blob[7] << 16 | static_cast<uint32_t>(blob[8]) << 24;
  const auto file = std::filesystem::temp_directory_path() / "qx_bench_snapshot.arrows";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(blob.data() + 9), len);
  // The build may record this file's path relative to the build directory; run from the source
  // root, "bench/" finds the script too.
  std::filesystem::path script =
      std::filesystem::path(__FILE__).parent_path() / "arrow_js_decode.js";
  if (!std::filesystem::exists(script)) script = "bench/arrow_js_decode.js";
  for (auto _ : state) {
    auto run = platform::process::run({"node", script.string(), file.string(), "3"});
    if (!run || !run->success()) {
      std::filesystem::remove(file);
      return state.SkipWithError("node or apache-arrow unavailable (set NODE_PATH)");
    }
    const auto out = nlohmann::json::parse(run->output, nullptr, false);
    if (out.is_discarded()) return state.SkipWithError("unreadable node output");
    state.counters["js_mb_per_s"] = out["mb_per_s"].get<double>();
    state.counters["stream_mb"] = static_cast<double>(len) / 1e6;
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_ArrowJsTableFromIPC)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
