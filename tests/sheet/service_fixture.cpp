/*
 * Builds a fixed two-column sheet with matching entries, and turns sheets, entries and id lists
 * into the bytes a store would hold. Ids and times are computed from small numbers, so repeated
 * calls give equal records. Sheets and entries are encoded by the production codecs, while the
 * sheet id list is written here by hand.
 */
#include "service_fixture.hpp"

#include "platform/cbor/writer.hpp"
#include "sheet/meta/common.hpp"
#include "sheet/meta/sheet_codec.hpp"
#include "sheet/meta/stored_value.hpp"

namespace quorvex::sheet::testing {

namespace {
template <class Id>
Id nth(uint64_t n) {
  // Widening to 128 bits first keeps the product from overflowing. The offset 11 keeps these ids
  // apart from those of id_of, which adds 7 to the same product.
  return Id(types::Ulid(static_cast<types::Uint128>(n) * 0x1000001 + 11));
}
types::DateTime at(int64_t micros) { return *types::DateTime::from_unix_micros(micros); }
}  // namespace

Sheet sample_sheet(types::SheetId id, types::WorkspaceId workspace) {
  Sheet s;
  s.id = id;
  s.workspace_id = workspace;
  s.name = "sample";
  Header amount;
  amount.id = nth<types::HeaderId>(1);
  amount.code = "amount";
  amount.display_name = "Amount";
  NumberMeta cents;
  cents.precision = 2;
  amount.meta = HeaderMeta{cents};
  Header label;
  label.id = nth<types::HeaderId>(2);
  label.code = "label";
  label.display_name = "Label";
  label.meta = HeaderMeta{TextMeta{}};
  label.order = 1;
  s.headers = {amount, label};
  s.primary_key_header_id = amount.id;
  s.created_at = at(1'000'000);
  s.updated_at = at(2'000'000);
  s.created_by = nth<types::UserId>(1);
  return s;
}

Entry sample_entry(const Sheet& sheet, uint64_t n) {
  Entry e;
  e.id = nth<types::EntryId>(n);
  e.sheet_id = sheet.id;
  e.workspace_id = sheet.workspace_id;
  // The sheet needs at least two headers, a number column and then a text column. For n = 3 the
  // cells are 3.25 and "row 3", with creation at 3,000,000 microseconds and the update 5 later.
  e.values[sheet.headers[0].id] =
      types::CellValue::number(*platform::Decimal::parse(std::to_string(n) + ".25"));
  e.values[sheet.headers[1].id] = types::CellValue::text("row " + std::to_string(n));
  e.created_at = at(static_cast<int64_t>(n) * 1'000'000);
  e.created_by = nth<types::UserId>(2);
  e.updated_at = at(static_cast<int64_t>(n) * 1'000'000 + 5);
  e.updated_by = nth<types::UserId>(3);
  e.revision = 1;
  return e;
}

Bytes stored_sheet(const Sheet& sheet) {
  auto bytes = meta::cbor_write_sheet(sheet);
  // A failed encoding marks the test as failed but does not stop it; the caller then gets empty
  // bytes.
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : Bytes{};
}

Bytes stored_entry(const Entry& entry) {
  auto bytes = meta::encode_stored_entry(entry);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : Bytes{};
}

Bytes stored_entry_ids(const std::vector<types::EntryId>& ids) {
  return meta::encode_stored_entry_ids(ids);
}

Bytes stored_sheet_ids(const std::vector<types::SheetId>& ids) {
  Bytes out;
  // The envelope must come first, as the array is appended to the same buffer behind it.
  meta::append_record_envelope(out);
  platform::cbor::CborWriter w(out);
  w.array(ids.size());
  for (const auto& id : ids) w.text(id.to_string());
  return out;
}

}  // namespace quorvex::sheet::testing
