// Entries and index lists in CBOR.
#include "sheet/meta/entry_codec.hpp"

#include <fmt/format.h>

#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::cbor_read_id;
using types::cbor_write_id;
using types::cbor_write_id_field;
using types::DateTime;
using types::UserId;

// Converts one entry to and from a CBOR map and reads lists of entry or sheet ids. Writing first
// checks that the entry could be read back and only then appends the map; reading goes through a
// layout table whose positions choose the member to fill. The table, the reader's switch and the
// writer's keys describe the same fields and have to change together. The functions that take raw
// bytes set up a strict reader and run the CborReader versions on it.
constexpr cbor::FieldLayout kEntryFields[] = {
    {"id"},         {"sheet_id"},          {"workspace_id"},      {"values"},
    {"created_at"}, {"created_by", false}, {"updated_at"},        {"updated_by", false},
    {"revision"},   {"deleted_at", false}, {"derived_key", false}};
constexpr cbor::RecordLayout kEntryLayout{"struct Entry", kEntryFields};

// Why the entry could not be read back once written, or nothing.
std::optional<std::string> unreadable(const Entry& e) {
  // Stops at the first reason found, cell values before the derived key; cells that hold no json
  // give a null pointer here and pass.
  for (const auto& [header, value] : e.values) {
    const auto* j = value.get_if<nlohmann::json>();
    // The bound is the JSON reader's, not kWriteNestingLimit: with a bound of 2, [[1]] would pass
    // and [[[1]]] would be refused.
    if (j && !json_nesting_within(*j, platform::kJsonMaxNesting)) {
      return fmt::format("the json value of {} in entry {} nests deeper than {} levels", header,
                         e.id, platform::kJsonMaxNesting);
    }
  }
  if (e.derived_key && !platform::is_valid_utf8(*e.derived_key))
    return fmt::format("the derived key of entry {} is not valid UTF-8", e.id);
  return std::nullopt;
}

}  // namespace

std::expected<void, store::CodecError> cbor_write_entry(CborWriter& w, const Entry& e) {
  // Runs before the map is begun, so a refused entry adds none of its fields to the buffer.
  if (auto why = unreadable(e)) return std::unexpected(store::CodecError::cbor_encode(*why));
  // The count holds whichever members are set, because an absent one still writes its key with a
  // null.
  w.map(11);
  cbor_write_id_field(w, "id", e.id);
  cbor_write_id_field(w, "sheet_id", e.sheet_id);
  cbor_write_id_field(w, "workspace_id", e.workspace_id);
  w.key("values");
  types::cbor_write_cell_values(w, e.values);
  w.key("created_at");
  types::cbor_write_date_time(w, e.created_at);
  types::cbor_write_opt_id_field(w, "created_by", e.created_by);
  w.key("updated_at");
  types::cbor_write_date_time(w, e.updated_at);
  types::cbor_write_opt_id_field(w, "updated_by", e.updated_by);
  w.key("revision");
  w.uint(e.revision);
  w.key("deleted_at");
  w.optional(e.deleted_at,
             [](CborWriter& ww, const DateTime& t) { types::cbor_write_date_time(ww, t); });
  cbor_write_opt_string_field(w, "derived_key", e.derived_key);
  return {};
}

CborResult<Entry> cbor_read_entry(CborReader& r) {
  Entry e;
  // `i` is a position in kEntryFields: "revision", the ninth name, arrives as 8.
  auto res = cbor::read_plain_record(r, kEntryLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(e.id, cbor_read_id<types::EntryId>(rr));
      case 1:
        return cbor::assign(e.sheet_id, cbor_read_id<types::SheetId>(rr));
      case 2:
        return cbor::assign(e.workspace_id, cbor_read_id<types::WorkspaceId>(rr));
      case 3:
        return cbor::assign(e.values, types::cbor_read_cell_values(rr));
      case 4:
        return cbor::assign(e.created_at, types::cbor_read_date_time(rr));
      case 5:
        return cbor::assign(e.created_by, cbor::read_optional(rr, cbor_read_id<UserId>));
      case 6:
        return cbor::assign(e.updated_at, types::cbor_read_date_time(rr));
      case 7:
        return cbor::assign(e.updated_by, cbor::read_optional(rr, cbor_read_id<UserId>));
      case 8:
        return cbor::assign(e.revision, cbor::read_u64(rr));
      case 9:
        return cbor::assign(e.deleted_at, cbor::read_optional(rr, types::cbor_read_date_time));
      // Position 10, the derived key, lands here, and so would a twelfth field added to the table
      // without its own case.
      default:
        return cbor::assign(e.derived_key, read_opt_text(rr));
    }
  });
  // The partly filled entry is dropped; the caller gets only the error.
  if (!res) return std::unexpected(res.error());
  return e;
}

CborResult<Entry> read_entry_item(std::span<const uint8_t> item) {
  return read_record_item(item, cbor_read_entry);
}

CborResult<std::vector<types::EntryId>> cbor_read_entry_ids(CborReader& r) {
  return types::cbor_read_id_list<types::EntryId>(r);
}

CborResult<std::vector<types::SheetId>> cbor_read_sheet_ids(CborReader& r) {
  return types::cbor_read_id_list<types::SheetId>(r);
}

CborResult<std::vector<types::EntryId>> read_entry_ids_item(std::span<const uint8_t> item) {
  return read_record_item(item, cbor_read_entry_ids);
}

CborResult<std::vector<types::SheetId>> read_sheet_ids_item(std::span<const uint8_t> item) {
  return read_record_item(item, cbor_read_sheet_ids);
}

}  // namespace quorvex::sheet::meta
