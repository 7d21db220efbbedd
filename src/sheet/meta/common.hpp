// Pieces shared by the stored sheet, header, entry and transform records: the record envelope,
// enumerations without payload, optional fields, header-id lists, and the nesting bound that
// keeps writers from storing what a reader would refuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "platform/cbor/writer.hpp"
#include "types/id.hpp"
#include "types/id_codec.hpp"
#include "types/value.hpp"

namespace quorvex::sheet::meta {

namespace cbor = platform::cbor;
using cbor::CborReader;
using cbor::CborReadError;
using cbor::CborResult;
using cbor::CborWriter;

// The three bytes in front of every stored record's CBOR item.
inline constexpr std::array<uint8_t, 3> kRecordEnvelope = {0xF1, 0xD0, 0x01};
// Appends the record envelope to `out`.
void append_record_envelope(std::vector<uint8_t>& out);

// Reads a variant without payload of an enumeration whose stored names are `names`, in
// declaration order: a bare name (tags skipped); a one-entry map naming it is refused.
CborResult<size_t> read_unit_variant(CborReader& r, std::span<const std::string_view> names);
template <class E, size_t N>
CborResult<E> read_unit_enum(CborReader& r, const std::array<std::string_view, N>& names) {
  auto i = read_unit_variant(r, names);
  if (!i) return std::unexpected(i.error());
  return static_cast<E>(*i);
}
// Writes the stored name of `value`.
template <class E, size_t N>
void write_unit_enum(CborWriter& w, const std::array<std::string_view, N>& names, E value) {
  w.unit_variant(names[static_cast<size_t>(value)]);
}

// The key `name`, then the optional text or null.
void cbor_write_opt_string_field(CborWriter& w, std::string_view name,
                                 const std::optional<std::string>& value);
// An optional value: null or undefined (not after a tag) is absent.
CborResult<std::optional<std::string>> read_opt_text(CborReader& r);

// A list of header ids: an array of id texts (room for at most 65,536 reserved ahead), or an
// empty byte string; a non-empty one fails with "invalid type: integer `{}`, expected a string".
CborResult<std::vector<types::HeaderId>> cbor_read_header_ids(CborReader& r);
// The key `name` and the header-id list as an array of texts.
void cbor_write_header_ids_field(CborWriter& w, std::string_view name,
                                 std::span<const types::HeaderId> ids);

// The nesting a writer lets through: a value nested deeper than this could never be read back
// (every level costs a reader at least one unit of its budget), and checking it before writing
// bounds the writers' own recursion.
inline constexpr size_t kWriteNestingLimit = cbor::kDepthBudget;
// True when `value` has at most `limit` arrays and objects nested in one another.
bool json_nesting_within(const nlohmann::json& value, size_t limit);
// True unless `value` is a json cell nested deeper than kWriteNestingLimit.
bool cell_nesting_within(const types::CellValue& value);

// Runs `read` over a stored record's CBOR item (the bytes after the envelope) with the strict
// shape policy; bytes after the item are ignored.
template <class Read>
auto read_record_item(std::span<const uint8_t> item, Read&& read) {
  CborReader r(item, cbor::ShapePolicy::kStrict);
  return read(r);
}

}  // namespace quorvex::sheet::meta
