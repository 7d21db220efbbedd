// Decoding cell-heavy records (a row's ids and its cell list, as the column log stores them)
// with our pull reader, next to libcbor's tree decode of the same bytes when it is available.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "platform/cbor/writer.hpp"
#include "sample_cells.hpp"
#include "types/cell_codec.hpp"

#ifdef QX_HAVE_LIBCBOR
#include <cbor.h>
#endif

namespace {

using namespace quorvex;
namespace cbor = platform::cbor;

// One pass over the corpus decodes 2000 * 24 = 48,000 cells.
constexpr size_t kRecords = 2000;
constexpr size_t kCellsPerRecord = 24;

// Each record: a map {"sheet_id", "entry_id", "cells"} written by the canonical writer.
struct Corpus {
  std::vector<uint8_t> bytes;
  // Holds kRecords + 1 offsets into `bytes`: record r occupies starts[r] up to, but not including,
  // starts[r + 1].
  std::vector<size_t> starts;
};

const Corpus& corpus() {
  // Built once, on the first call, and shared by the decode benchmarks, so they read identical
  // bytes. The fixed seed keeps the random input the same from run to run.
  static const Corpus c = [] {
    Corpus c;
    std::mt19937_64 rng(42);
    cbor::CborWriter w(c.bytes);
    const auto sheet = types::SheetId(types::Ulid(7));
    std::vector<types::HeaderId> headers;
    for (size_t i = 0; i < kCellsPerRecord; ++i) headers.emplace_back(types::Ulid(1000 + i));
    for (size_t r = 0; r < kRecords; ++r) {
      // The writer appends to c.bytes, so the size before the map head is written is this record's
      // offset.
      c.starts.push_back(c.bytes.size());
      types::CellList cells;
      for (size_t i = 0; i < kCellsPerRecord; ++i)
        cells.emplace_back(headers[i], bench::make_cell(rng, i));
      w.map(3);
      w.key("sheet_id");
      w.text(sheet.to_string());
      w.key("entry_id");
      w.text(types::EntryId(types::Ulid(rng())).to_string());
      types::cbor_write_cells_field(w, "cells", cells);
    }
    // The closing offset gives the last record an end, so the decoders need no special case for r
    // = kRecords - 1.
    c.starts.push_back(c.bytes.size());
    return c;
  }();
  return c;
}

// The order matters: the decode callback picks a field by its index here, 0 for sheet_id, 1 for
// entry_id and 2 for cells.
constexpr cbor::FieldLayout kFields[] = {{"sheet_id"}, {"entry_id"}, {"cells"}};
constexpr cbor::RecordLayout kLayout{"struct variant ColumnWalRecord::AppendRow", kFields};

void BM_PullReaderDecode(benchmark::State& state) {
  const auto& c = corpus();
  size_t cells = 0;
  for (auto _ : state) {
    for (size_t r = 0; r < kRecords; ++r) {
      cbor::CborReader reader(
          std::span<const uint8_t>(c.bytes).subspan(c.starts[r], c.starts[r + 1] - c.starts[r]));
      types::SheetId sheet;
      types::EntryId entry;
      types::CellList list;
      auto res = cbor::read_plain_record(
          reader, kLayout, [&](cbor::CborReader& rr, size_t i) -> cbor::CborResult<void> {
            // Cells are handled before the text read below, which suits only the two id fields.
            if (i == 2) return cbor::assign(list, types::cbor_read_cells(rr));
            auto t = cbor::read_text(rr);
            if (!t) return std::unexpected(t.error());
            if (i == 0) {
              sheet = *types::SheetId::from_str(*t);
            } else {
              entry = *types::EntryId::from_str(*t);
            }
            return {};
          });
      if (!res) state.SkipWithError("decode failed");
      cells += list.size();
      benchmark::DoNotOptimize(list);
    }
  }
  // Every iteration covers the whole corpus, so the bytes processed are its size times the
  // iterations.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes.size()));
  state.counters["cells"] =
      benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PullReaderDecode)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_LIBCBOR
void BM_LibcborTreeDecode(benchmark::State& state) {
  const auto& c = corpus();
  for (auto _ : state) {
    for (size_t r = 0; r < kRecords; ++r) {
      struct cbor_load_result result;
      cbor_item_t* item =
          cbor_load(c.bytes.data() + c.starts[r], c.starts[r + 1] - c.starts[r], &result);
      if (item == nullptr) state.SkipWithError("libcbor decode failed");
      benchmark::DoNotOptimize(item);
      // The caller owns the tree cbor_load returns. Releasing it inside the loop counts the cost
      // of freeing it and keeps trees from piling up across records.
      cbor_decref(&item);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes.size()));
}
BENCHMARK(BM_LibcborTreeDecode)->Unit(benchmark::kMillisecond);
#endif

void BM_WriterEncode(benchmark::State& state) {
  std::mt19937_64 rng(1);
  // The cells are made once before the timed loop, so generating them is not measured.
  types::CellList cells;
  for (size_t i = 0; i < kCellsPerRecord; ++i)
    cells.emplace_back(types::HeaderId(types::Ulid(i)), bench::make_cell(rng, i));
  std::vector<uint8_t> out;
  size_t bytes = 0;
  for (auto _ : state) {
    // Clearing keeps the vector's capacity, so later iterations write into memory already
    // allocated. It also makes out.size() below the size of one encoding.
    out.clear();
    cbor::CborWriter w(out);
    // Only the cells field is encoded here, without the record's map head or ids, so this
    // throughput is not that of a whole record.
    types::cbor_write_cells_field(w, "cells", cells);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriterEncode);

}  // namespace

BENCHMARK_MAIN();
