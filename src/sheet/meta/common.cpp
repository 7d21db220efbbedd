// Shared pieces of the stored sheet records.
#include "sheet/meta/common.hpp"

namespace quorvex::sheet::meta {

// Appends at the end, so bytes already in `out` are kept.
void append_record_envelope(std::vector<uint8_t>& out) {
  out.insert(out.end(), kRecordEnvelope.begin(), kRecordEnvelope.end());
}

// Yields the entry's index, but only once the variant has also been finished; an error from either
// step is passed on unchanged.
CborResult<size_t> read_unit_variant(CborReader& r, std::span<const std::string_view> names) {
  auto e = cbor::read_enum_entry(r, names);
  if (!e) return std::unexpected(e.error());
  auto done = cbor::finish_unit_variant(r, *e);
  if (!done) return std::unexpected(done.error());
  return e->index;
}

void cbor_write_opt_string_field(CborWriter& w, std::string_view name,
                                 const std::optional<std::string>& value) {
  // The key is written even when there is no value, so the field is present in both cases.
  w.key(name);
  w.optional(value, [](CborWriter& ww, const std::string& s) { ww.text(s); });
}

CborResult<std::optional<std::string>> read_opt_text(CborReader& r) {
  return cbor::read_optional(r, cbor::read_text);
}

CborResult<std::vector<types::HeaderId>> cbor_read_header_ids(CborReader& r) {
  return types::cbor_read_id_list<types::HeaderId>(r);
}

void cbor_write_header_ids_field(CborWriter& w, std::string_view name,
                                 std::span<const types::HeaderId> ids) {
  w.key(name);
  types::cbor_write_id_list(w, ids);
}

// `limit` counts nested containers, and an empty one counts too. Scalars pass even at 0; `[[1]]`
// passes with 2 but fails with 1, because the inner array is then checked against 0. The limit
// also bounds the depth of this recursion.
bool json_nesting_within(const nlohmann::json& value, size_t limit) {
  if (!value.is_array() && !value.is_object()) return true;
  if (limit == 0) return false;
  for (const auto& child : value) {
    if (!json_nesting_within(child, limit - 1)) return false;
  }
  return true;
}

// Only JSON cells can nest; a cell of another type passes without a check.
bool cell_nesting_within(const types::CellValue& value) {
  const auto* j = value.get_if<nlohmann::json>();
  return !j || json_nesting_within(*j, kWriteNestingLimit);
}

}  // namespace quorvex::sheet::meta
