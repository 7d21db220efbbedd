/*
 * Turns stored bytes into sheets, entries and id lists, and writes entries and entry id lists
 * back. Each decoder gives the shared template two readers for one type, CBOR and legacy, and the
 * template routes between them. Both encoders append the envelope before the CBOR writer adds to
 * the same buffer, so what they write is routed to the CBOR reader first.
 */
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

std::expected<std::vector<uint8_t>, store::CodecError> encode_stored_entry(const Entry& entry) {
  std::vector<uint8_t> out;
  append_record_envelope(out);
  CborWriter w(out);
  if (auto written = cbor_write_entry(w, entry); !written) return std::unexpected(written.error());
  return out;
}

std::vector<uint8_t> encode_stored_entry_ids(std::span<const types::EntryId> ids) {
  std::vector<uint8_t> out;
  // An estimate, not a bound: a 2-byte array head counts up to 255 ids, and the 2 bytes per id fit
  // the head of a text of 24 to 255 bytes. The vector still grows if a longer list needs more.
  out.reserve(platform::envelope::kHeaderSize + 2 + ids.size() * (types::EntryId::kTextLength + 2));
  append_record_envelope(out);
  CborWriter w(out);
  w.array(ids.size());
  std::string text;
  for (const auto& id : ids) {
    // `append_to` adds to the string, so without this each text would also carry the ids before
    // it.
    text.clear();
    id.append_to(text);
    w.text(text);
  }
  return out;
}

}  // namespace quorvex::sheet::meta
