// Fuzz target: the compact-binary cell, formula error and entry-id list readers; a cell that
// reads must write and read back as an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "types/cell_codec.hpp"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  {
    platform::compact::Reader r(in);
    auto v = types::read_compact_cell(r);
    if (v) {
      auto bytes = types::write_compact_cell(*v);
      if (bytes) {
        platform::compact::Reader again(*bytes);
        auto back = types::read_compact_cell(again);
        if (!back || !(*back == *v) || !again.at_end()) std::abort();
      }
    } else {
      (void)v.error().message();
    }
  }
  {
    platform::compact::Reader r(in);
    (void)types::read_compact_formula_error(r);
  }
  {
    platform::compact::Reader r(in);
    (void)types::read_compact_entry_ids(r);
  }
  return 0;
}
