// Typed identifiers inside CBOR records: written as one text of their "<prefix>_<ULID>" form,
// read from a text (tags skipped, definite or chunked) and parsed as the declared type, a parse
// failure becoming a semantic error with the parse error's text. Lists of them are arrays.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cbor/read.hpp"
#include "platform/cbor/writer.hpp"
#include "types/id.hpp"

namespace quorvex::types {

// Ids a list reserves room for ahead of those read (1 MiB of ids), whatever count it claims.
inline constexpr size_t kIdListReserve = 65536;

template <class Id>
void cbor_write_id(platform::cbor::CborWriter& w, const Id& id) {
  // Ids are formatted into a reused buffer, then written as one text item.
  thread_local std::string text;
  text.clear();
  id.append_to(text);
  w.text(text);
}

// The key `name`, then the id's text, inside a map the caller opened.
template <class Id>
void cbor_write_id_field(platform::cbor::CborWriter& w, std::string_view name, const Id& id) {
  w.key(name);
  cbor_write_id(w, id);
}

// The key `name`, then the id's text or null.
template <class Id>
void cbor_write_opt_id_field(platform::cbor::CborWriter& w, std::string_view name,
                             const std::optional<Id>& id) {
  w.key(name);
  w.optional(id, [](platform::cbor::CborWriter& ww, const Id& v) { cbor_write_id(ww, v); });
}

// A definite-length array of the ids' texts, in list order.
template <class Id>
void cbor_write_id_list(platform::cbor::CborWriter& w, std::span<const Id> ids) {
  w.array(ids.size());
  for (const auto& id : ids) cbor_write_id(w, id);
}
template <class Id>
void cbor_write_id_list(platform::cbor::CborWriter& w, const std::vector<Id>& ids) {
  cbor_write_id_list(w, std::span<const Id>(ids));
}

// A reader that checks joins at most one byte more of a chunked text than an id holds: a longer
// text is refused by the parse all the same, and what the check keeps does not grow with it.
template <class Id>
platform::cbor::CborResult<Id> cbor_read_id(platform::cbor::CborReader& r) {
  std::string storage;
  auto text =
      platform::cbor::read_text_ref(r, storage, r.checking() ? Id::kTextLength + 1 : SIZE_MAX);
  if (!text) return std::unexpected(text.error());
  auto id = Id::from_str(*text);
  if (!id) return std::unexpected(platform::cbor::CborReadError::semantic(id.error().message()));
  return *id;
}

// A list of ids: an array, or a byte string taken as a list of bytes (empty: no ids; else its
// first byte fails with "invalid type: integer `{}`, expected a string").
template <class Id>
platform::cbor::CborResult<std::vector<Id>> cbor_read_id_list(platform::cbor::CborReader& r) {
  return platform::cbor::read_list<Id>(
      r, kIdListReserve, cbor_read_id<Id>, [](uint8_t b) -> platform::cbor::CborResult<Id> {
        return std::unexpected(platform::cbor::refuse_byte(b, "a string"));
      });
}

}  // namespace quorvex::types
