// Fuzzes the column-spec parser: any text gives a spec or an error, and every spec read renders
// to a canonical text that reads back to the same canonical text.
#include "cli/column_spec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::cli;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spec = parse_column_spec(text);
  if (!spec) {
    if (spec.error().message().empty()) std::abort();
  } else {
    const std::string canonical = render_column_spec(*spec);
    auto again = parse_column_spec(canonical);
    if (!again || render_column_spec(*again) != canonical) std::abort();
    if (spec->kind && !(*again == *spec)) std::abort();
  }
  auto list = parse_output_columns(text);
  if (list && (!list->is_array() || list->empty())) std::abort();
  return 0;
}
