// Parsing and printing exact decimals, the per-cell cost of every number read or written.
#include "platform/decimal.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using quorvex::platform::Decimal;

// Inputs shared by the plain parsing and both printing benchmarks: zero, negatives, trailing
// zeros, and a 29-digit integer next to the same digits with 28 decimals. Built once, on the first
// call, which each benchmark makes before its timed loop.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = {"0",
                                             "12.50",
                                             "-0.5",
                                             "1234567.89",
                                             "100",
                                             "-42",
                                             "3.14159265358979",
                                             "79228162514264337593543950335",
                                             "7.9228162514264337593543950335",
                                             "0.0000001"};
  return t;
}

void BM_ParsePlain(benchmark::State& state) {
  const auto& t = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    // Each iteration parses one text, cycling through the list, so the reported time is an average
    // over the mix.
    auto d = Decimal::parse(t[i++ % t.size()]);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePlain);

void BM_ParseScientific(benchmark::State& state) {
  // Covers both cases of the exponent letter and both exponent signs.
  const std::vector<std::string> t = {"1.5e3", "1E-2", "-2.5e-10", "6.02e23"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto d = Decimal::parse(t[i++ % t.size()]);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseScientific);

void BM_WriteText(benchmark::State& state) {
  std::vector<Decimal> values;
  // Parsing is done ahead of the loop so that only printing is timed. Every entry of texts() must
  // parse, as the result is dereferenced unchecked.
  for (const auto& s : texts()) values.push_back(*Decimal::parse(s));
  std::size_t i = 0;
  // One buffer of the longest text length serves all iterations.
  char buf[Decimal::kMaxTextLength];
  for (auto _ : state) {
    std::size_t n = values[i++ % values.size()].write_text(buf);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteText);

void BM_ToString(benchmark::State& state) {
  std::vector<Decimal> values;
  for (const auto& s : texts()) values.push_back(*Decimal::parse(s));
  std::size_t i = 0;
  for (auto _ : state) {
    // Makes a new string each time, over the same values as BM_WriteText, so the two results can
    // be compared.
    std::string s = values[i++ % values.size()].to_string();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToString);

void BM_CompareAcrossScales(benchmark::State& state) {
  // One number written with three and with two decimals, so the comparison has to come out equal
  // despite the differing texts.
  const Decimal a = *Decimal::parse("1234567.890");
  const Decimal b = *Decimal::parse("1234567.89");
  for (auto _ : state) {
    bool eq = a == b;
    benchmark::DoNotOptimize(eq);
  }
}
BENCHMARK(BM_CompareAcrossScales);

}  // namespace

BENCHMARK_MAIN();
