#include "sheet/meta/stored_value.hpp"

#include "sheet/meta/entry_codec.hpp"
#include "sheet/meta/legacy.hpp"
#include "sheet/meta/sheet_codec.hpp"

namespace quorvex::sheet::meta {

std::expected<Sheet, store::CodecError> decode_stored_sheet(std::span<const uint8_t> stored) {
  return decode_stored_value<Sheet>(
      stored, [](CborReader& r) { return cbor_read_sheet(r); },
      [](std::span<const uint8_t> v) { return legacy_read_sheet(v); });
}

std::expected<Entry, store::CodecError> decode_stored_entry(std::span<const uint8_t> stored) {
  return decode_stored_value<Entry>(
      stored, [](CborReader& r) { return cbor_read_entry(r); },
      [](std::span<const uint8_t> v) { return legacy_read_entry(v); });
}

std::expected<std::vector<types::EntryId>, store::CodecError> decode_stored_entry_ids(
    std::span<const uint8_t> stored) {
  return decode_stored_value<std::vector<types::EntryId>>(
      stored, [](CborReader& r) { return cbor_read_entry_ids(r); },
      [](std::span<const uint8_t> v) { return legacy_read_entry_ids(v); });
}

std::expected<std::vector<types::SheetId>, store::CodecError> decode_stored_sheet_ids(
    std::span<const uint8_t> stored) {
  return decode_stored_value<std::vector<types::SheetId>>(
      stored, [](CborReader& r) { return cbor_read_sheet_ids(r); },
      [](std::span<const uint8_t> v) { return legacy_read_sheet_ids(v); });
}

}  // namespace quorvex::sheet::meta
