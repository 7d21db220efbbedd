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

// As the client reads answers: numbers kept as their text. The page's doubles are in the writers'
// shortest form; with argument 1 each gets a trailing zero ("0.250"), so each is held as its text.
void BM_ReadJsonExact(benchmark::State& state) {
  std::string text = sample_document();
  if (state.range(0) == 1) {
    const std::string key = "\"score\":";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      at = text.find_first_of(",}", at + key.size());
      text.insert(at, "0");
    }
  }
  for (auto _ : state) {
    auto v = quorvex::platform::read_json_exact(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJsonExact)->Arg(0)->Arg(1);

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
