// Core type hot paths: ULID text codec, typed identifier parsing, cell value exchange form.
#include <benchmark/benchmark.h>

#include <vector>

#include "types/id.hpp"
#include "types/value.hpp"

namespace {

using namespace quorvex::types;

// The identifier is made before the loop, so generating it is not part of the time. DoNotOptimize
// keeps the compiler from dropping a result that nothing else uses.
void BM_UlidEncode(benchmark::State& state) {
  Ulid u = Ulid::generate();
  for (auto _ : state) {
    auto text = u.encode();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_UlidEncode);

void BM_UlidDecode(benchmark::State& state) {
  std::string text = Ulid::generate().to_string();
  for (auto _ : state) {
    auto u = Ulid::decode(text);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_UlidDecode);

void BM_UlidGenerate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Ulid::generate());
}
BENCHMARK(BM_UlidGenerate);

void BM_EntryIdParse(benchmark::State& state) {
  std::string text = EntryId::generate().to_string();
  for (auto _ : state) {
    auto id = EntryId::from_str(text);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_EntryIdParse);

// Hands a sheet id's text to the entry id parser to time a mismatch. The result is not checked, so
// a parser that began to accept such text would show up here at most as a change in time.
void BM_EntryIdParseWrongPrefix(benchmark::State& state) {
  std::string text = SheetId::generate().to_string();
  for (auto _ : state) {
    auto id = EntryId::from_str(text);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_EntryIdParseWrongPrefix);

void BM_EntryIdToString(benchmark::State& state) {
  EntryId id = EntryId::generate();
  for (auto _ : state) benchmark::DoNotOptimize(id.to_string());
}
BENCHMARK(BM_EntryIdToString);

// One cell from each of nine factories. The ids are generated afresh on each call, so two calls
// give rows of the same shape but not equal ones; a benchmark that needs equal rows has to copy
// one.
std::vector<CellValue> sample_row() {
  std::vector<EntryId> refs;
  for (int i = 0; i < 4; ++i) refs.push_back(EntryId::generate());
  return {
      CellValue::empty(),
      CellValue::text("a moderately long text value for one cell"),
      CellValue::number(Decimal::parse("12345.678").value()),
      CellValue::boolean(true),
      CellValue::date(DateTime::from_unix_micros(1'768'478'400'123'456).value()),
      CellValue::select(SelectOptionId::generate()),
      CellValue::reference(std::move(refs)),
      CellValue::json(nlohmann::json::parse(R"({"b":[1,2,3],"a":{"x":1.5,"y":"z"}})")),
      CellValue::error(FormulaError::type("number", "text")),
  };
}

// Write then read back every cell of a mixed row of nine values.
void BM_CellValueExchangeRoundTrip(benchmark::State& state) {
  auto row = sample_row();
  for (auto _ : state) {
    for (const auto& cell : row) {
      auto json = cell_value_to_json(cell);
      // Dereferenced without a check, so each cell put in the sample row must be one that can be
      // written.
      auto back = cell_value_from_json(*json);
      benchmark::DoNotOptimize(back);
    }
  }
  // Counts cells rather than rows: 1000 iterations over nine cells report 9000 items, so the rate
  // is per cell.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}
BENCHMARK(BM_CellValueExchangeRoundTrip);

// The same through JSON text, as API bodies travel.
void BM_CellValueExchangeRoundTripText(benchmark::State& state) {
  auto row = sample_row();
  for (auto _ : state) {
    for (const auto& cell : row) {
      // Both dump and parse fall inside the timed loop, so the gap to the benchmark above is
      // roughly the price of going through text.
      std::string text = cell_value_to_json(cell)->dump();
      auto back = cell_value_from_json(nlohmann::json::parse(text));
      benchmark::DoNotOptimize(back);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}
BENCHMARK(BM_CellValueExchangeRoundTripText);

void BM_CellValueEquality(benchmark::State& state) {
  auto a = sample_row();
  // A copy, so each pair is equal and no comparison can stop early at a difference.
  auto b = a;
  for (auto _ : state) {
    bool all = true;
    // `&=` does not short-circuit, so all nine pairs are compared whatever the earlier results.
    for (std::size_t i = 0; i < a.size(); ++i) all &= a[i] == b[i];
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_CellValueEquality);

}  // namespace

BENCHMARK_MAIN();
