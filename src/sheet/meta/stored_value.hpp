// `decode_stored_value`: every stored sheet, row and index list is read through the one envelope
// routing. F1 D0 01 goes to the CBOR reader, and when that fails the legacy reader is tried over
// the whole value, envelope included (its failure is dropped in favour of the CBOR one); F1 D0
// with another tag is refused; anything else is read in the legacy compact-binary form.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "platform/envelope.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "sheet/meta/common.hpp"
#include "store/error.hpp"

namespace quorvex::sheet::meta {

// `read_cbor(CborReader&) -> CborResult<T>`; `read_legacy(span) -> expected<T, E>` over the
// whole stored value.
template <class T, class ReadCbor, class ReadLegacy>
std::expected<T, store::CodecError> decode_stored_value(std::span<const uint8_t> stored,
                                                        ReadCbor&& read_cbor,
                                                        ReadLegacy&& read_legacy) {
  auto value = platform::envelope::decode<T>(stored, cbor::ShapePolicy::kStrict,
                                             std::forward<ReadCbor>(read_cbor),
                                             std::forward<ReadLegacy>(read_legacy));
  if (!value) return std::unexpected(store::CodecError::from_envelope(std::move(value).error()));
  return std::move(*value);
}

std::expected<Sheet, store::CodecError> decode_stored_sheet(std::span<const uint8_t> stored);
std::expected<Entry, store::CodecError> decode_stored_entry(std::span<const uint8_t> stored);
std::expected<std::vector<types::EntryId>, store::CodecError> decode_stored_entry_ids(
    std::span<const uint8_t> stored);
std::expected<std::vector<types::SheetId>, store::CodecError> decode_stored_sheet_ids(
    std::span<const uint8_t> stored);

// The stored value of an entry: the envelope and the entry's map; the codec's encode error for an
// entry that would not read back.
std::expected<std::vector<uint8_t>, store::CodecError> encode_stored_entry(const Entry& entry);
// The stored value of an id list: the envelope and a definite array of the ids' texts in order
// (an empty list is an empty array).
std::vector<uint8_t> encode_stored_entry_ids(std::span<const types::EntryId> ids);

}  // namespace quorvex::sheet::meta
