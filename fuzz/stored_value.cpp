// Fuzz target: a stored sheet, row or index list routed between the CBOR and the legacy form; every
// failure must be an orderly codec error.
#include "sheet/meta/stored_value.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace quorvex::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto s = meta::decode_stored_sheet(in); !s) (void)s.error().message();
  if (auto e = meta::decode_stored_entry(in); !e) (void)e.error().message();
  if (auto ids = meta::decode_stored_entry_ids(in); !ids) (void)ids.error().message();
  if (auto ids = meta::decode_stored_sheet_ids(in); !ids) (void)ids.error().message();
  return 0;
}
