// Fuzz target: a legacy compact-binary row and index lists read from any bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sheet/meta/legacy.hpp"

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto e = meta::legacy_read_entry(in); !e) (void)e.error().message();
  if (auto ids = meta::legacy_read_entry_ids(in); !ids) (void)ids.error().message();
  if (auto ids = meta::legacy_read_sheet_ids(in); !ids) (void)ids.error().message();
  return 0;
}
