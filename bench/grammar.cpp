// Cost of the command line at start-up: building the whole command tree, and building it plus
// parsing and extracting a typical command line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/grammar/args.hpp"

namespace {

using quorvex::cli::grammar::Args;
using quorvex::cli::grammar::Env;

// Two command lines and a bare tree build are timed against one fixed environment, so the shell's
// real variables cannot change the figures. Each loop calls into the grammar with that shared
// environment and passes the result to DoNotOptimize, which keeps the compiler from dropping the
// work. The results live inside the loop body, so freeing them is timed too.
const Env& bench_env() {
  // Built on the first call and kept for the whole run; later calls inside the timed loops cost
  // only the static's initialisation check.
  static const Env kEnv{{"QUORVEX_URL", "http://127.0.0.1:8080"},
                        {"QUORVEX_DATA_DIR", "/srv/quorvex"},
                        {"HOME", "/home/user"}};
  return kEnv;
}

void BM_BuildTree(benchmark::State& state) {
  for (auto _ : state) {
    auto root = Args::command_tree(bench_env());
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_BuildTree);

void BM_ParseTypicalLine(benchmark::State& state) {
  // Built before the loop, so allocating the argument strings is not timed. Here --set is
  // repeated, with one pair after each.
  const std::vector<std::string> argv = {"/usr/local/bin/quorvex",
                                         "entry",
                                         "create",
                                         "sht_01J9Z3K6ZQ4W8Y5N2B7C1D0E3F",
                                         "--set",
                                         "name=Ada",
                                         "--set",
                                         "tags=a,b",
                                         "--workspace",
                                         "ws_01J9Z3K6ZQ4W8Y5N2B7C1D0E3G",
                                         "--timeout-secs",
                                         "45"};
  for (auto _ : state) {
    auto outcome = quorvex::cli::grammar::parse(argv, bench_env());
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ParseTypicalLine);

void BM_ParseDeepLine(benchmark::State& state) {
  // Unlike the typical line, one --set is followed by three pairs.
  const std::vector<std::string> argv = {"/usr/local/bin/quorvex",
                                         "derive",
                                         "override",
                                         "drv_01J9Z3K6ZQ4W8Y5N2B7C1D0E3F",
                                         "--row",
                                         "ent_01J9Z3K6ZQ4W8Y5N2B7C1D0E3G",
                                         "--set",
                                         "a=1",
                                         "b=2",
                                         "c=3",
                                         "--reason",
                                         "the golden was mislabeled"};
  for (auto _ : state) {
    auto outcome = quorvex::cli::grammar::parse(argv, bench_env());
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ParseDeepLine);

}  // namespace

BENCHMARK_MAIN();
