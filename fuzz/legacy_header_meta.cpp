// Fuzz target: a legacy compact-binary column type and a map of cell values read from any
// bytes; deep nesting must end in an error, never in stack exhaustion.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sheet/meta/legacy.hpp"

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  {
    meta::LegacyReader r(in);
    if (auto m = meta::legacy_read_header_meta(r); !m) (void)m.error().message();
  }
  {
    meta::LegacyReader r(in);
    if (auto v = meta::legacy_read_cell_values(r); !v) (void)v.error().message();
  }
  return 0;
}
