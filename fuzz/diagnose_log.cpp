// Fuzzes the reader of `git log --name-only` output used by `diagnose`: the first byte chooses
// how the rest is cut into pieces, and every cut must give the same counts as reading it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/commands/diagnose_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::cli::commands::diagnose;
  if (size == 0) return 0;
  const std::size_t step = data[0] % 16 + 1;
  const std::string_view log(reinterpret_cast<const char*>(data + 1), size - 1);

  LogReader whole;
  whole.feed(log);
  Tally a = std::move(whole).finish();
  LogReader cut;
  for (std::size_t at = 0; at < log.size(); at += step) cut.feed(log.substr(at, step));
  Tally b = std::move(cut).finish();
  if (a.inspected != b.inspected || a.rule_layer_commits != b.rule_layer_commits ||
      a.data_commits != b.data_commits || a.constitution_files != b.constitution_files ||
      a.rule_files != b.rule_files) {
    std::abort();
  }
  if (a.constitution_commits > a.rule_layer_commits || a.rule_layer_commits > a.inspected ||
      a.data_commits > a.inspected) {
    std::abort();
  }
  if (a.inspected > 0) {
    Verdict v = judge(a);
    if (v.rule_share > 100 || v.data_share > 100 || v.top_rule_files.size() > 5) std::abort();
    render_text("/repo", 2000, a, v);
    render_json("/repo", a, v);
  }
  return 0;
}
