// A writer of the older compact-binary form, for tests only: lays the positional bytes that the
// legacy readers take, so fixtures read as the records they were built from.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/compact.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"

namespace quorvex::sheet::testing {

using platform::compact::Writer;

void legacy_write_header_meta(Writer& w, const HeaderMeta& meta);
void legacy_write_cell_values(Writer& w, const types::CellMap& values);
std::vector<uint8_t> legacy_entry_bytes(const Entry& entry);
template <class Id>
std::vector<uint8_t> legacy_id_list_bytes(const std::vector<Id>& ids) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.put_u64(ids.size());
  for (const auto& id : ids) w.put_str(id.to_string());
  return out;
}

}  // namespace quorvex::sheet::testing
