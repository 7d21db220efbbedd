// Fuzz target: a legacy compact-binary sheet with its headers, and the same bytes as a sheet
// kind with its derived-sheet definition; deep filter and column-type nesting must end in an
// error, never in stack exhaustion.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sheet/meta/legacy.hpp"

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto s = meta::legacy_read_sheet(in); !s) (void)s.error().message();
  meta::LegacyReader r(in);
  if (auto k = meta::legacy_read_sheet_kind(r); !k) (void)k.error().message();
  return 0;
}
