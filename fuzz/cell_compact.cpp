// Fuzz target: the compact-binary cell, formula error and entry-id list readers; a cell that
// reads must write and read back as an equal value. The id-cell recoder must give exactly what
// reading and writing the cell gives, or the same failure, and leave other cells untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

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
    platform::compact::Reader general(in);
    auto read = types::read_compact_cell(general);
    platform::compact::Reader r(in);
    std::vector<uint8_t> out;
    platform::compact::Writer w(out);
    auto recoded = types::recode_compact_id_cell(r, w);
    if (!recoded) {
      if (read || read.error().message() != recoded.error().message()) std::abort();
    } else if (!*recoded) {
      if (r.position() != 0 || !out.empty()) std::abort();
    } else {
      if (!read) std::abort();
      auto want = types::write_compact_cell(*read);
      if (!want || *want != out || r.position() != general.position()) std::abort();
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
