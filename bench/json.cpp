// Reading and writing JSON documents of the size of a page of query results.
#include "platform/json.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using quorvex::platform::Json;

std::string sample_document() {
  Json rows = Json::array();
  for (int i = 0; i < 1000; ++i) {
    rows.push_back(Json{{"id", "ent_01HZY8Q3W4X5Y6Z7A8B9C0D1E2"},
                        {"values",
                         {{"name", "row \"" + std::to_string(i) + "\"\n"},
                          {"score", i * 0.25},
                          {"count", i},
                          {"tags", {"a", "b", "c"}},
                          {"ok", i % 2 == 0}}}});
  }
  return quorvex::platform::write_json_compact(Json{{"items", rows}, {"next", nullptr}});
}

void BM_ReadJson(benchmark::State& state) {
  const std::string text = sample_document();
  for (auto _ : state) {
    auto v = quorvex::platform::read_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJson);

void BM_WriteJsonCompact(benchmark::State& state) {
  const Json value = *quorvex::platform::read_json(sample_document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = quorvex::platform::write_json_compact(value);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteJsonCompact);

}  // namespace

BENCHMARK_MAIN();
