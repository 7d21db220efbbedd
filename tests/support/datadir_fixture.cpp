/*
 * Turns a few small numbers into server data that tests can predict: ids and rows are computed
 * from `n`, so a test can rebuild the expected value without reading it back. Domain values are
 * first encoded to bytes, then go one of two ways: through `RecordStore` into the record store
 * under the data directory, or as framed strings that the caller joins and writes to a log file.
 * Setup failures that are checked here surface as `std::runtime_error`. A `RecordStore` holds its
 * store open until it is destroyed.
 */
#include "support/datadir_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "columnar/codec/codec.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/compact.hpp"
#include "platform/decimal.hpp"
#include "platform/envelope.hpp"
#include "platform/frame.hpp"
#include "sheet/meta/entry_codec.hpp"
#include "sheet/meta/sheet_codec.hpp"
#include "store/backend.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::testing::datadir {
namespace {

// The top 48 bits of the ULID, its timestamp part, hold a fixed base plus `kind`; the low 80 bits
// hold `n`. For example, `make<types::EntryId>(5, 2)` has 0x0190'0000'0002 on top and 5 below. A
// 64-bit `n` cannot reach the kind bits, so two kinds cannot collide.
template <class Id>
Id make(uint64_t n, uint64_t kind) {
  // Distinct per kind, ordered by `n` within one kind.
  return Id(types::Ulid((static_cast<types::Uint128>(0x0190'0000'0000 + kind) << 80) | n));
}

// The result is dereferenced unchecked, so `micros` must be a time that `UtcDateTime` accepts.
types::DateTime at_micros(int64_t micros) {
  return *platform::UtcDateTime::from_unix_micros(micros);
}

// Unwraps a store result or throws with `what` in front of the store's message. Throwing lets
// constructors and value-returning helpers use it, where gtest's fatal assertions cannot stand
// because they return void.
template <class T>
T must(std::expected<T, store::StoreError> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}

std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// The second argument is the id's kind and must stay different for each type here; giving two
// types the same number would make their ids equal for equal `n`.
types::SheetId sheet_id(uint64_t n) { return make<types::SheetId>(n, 1); }
types::EntryId entry_id(uint64_t n) { return make<types::EntryId>(n, 2); }
types::HeaderId header_id(uint64_t n) { return make<types::HeaderId>(n, 3); }
types::WorkspaceId workspace_id(uint64_t n) { return make<types::WorkspaceId>(n, 4); }
types::UserId user_id(uint64_t n) { return make<types::UserId>(n, 5); }
types::SelectOptionId option_id(uint64_t n) { return make<types::SelectOptionId>(n, 6); }

types::HeaderId text_col() { return header_id(1); }
types::HeaderId number_col() { return header_id(2); }
types::HeaderId bool_col() { return header_id(3); }
types::HeaderId date_col() { return header_id(4); }
types::HeaderId select_col() { return header_id(5); }
types::HeaderId scalar_col() { return header_id(6); }

// The columns use the fixed header ids above, so `sample_entry` can fill them without looking them
// up in the sheet. Two sheets built here therefore share header and option ids and differ only by
// sheet and workspace id.
sheet::Sheet sample_sheet(const types::SheetId& id, const types::WorkspaceId& ws) {
  auto header = [](types::HeaderId hid, std::string code, sheet::HeaderMeta meta,
                   sheet::HeaderKind kind = sheet::HeaderKind::Row) {
    sheet::Header h;
    h.id = hid;
    h.code = code;
    h.display_name = code;
    h.meta = std::move(meta);
    h.kind = kind;
    return h;
  };
  sheet::Sheet s;
  s.id = id;
  s.workspace_id = ws;
  s.name = "sample";
  s.headers.push_back(header(text_col(), "name", {sheet::TextMeta{}}));
  s.headers.push_back(header(number_col(), "amount", {sheet::NumberMeta{2, {}, {}, {}}}));
  s.headers.push_back(header(bool_col(), "done", {sheet::BoolMeta{}}));
  s.headers.push_back(header(date_col(), "due", {sheet::DateMeta{true, {}}}));
  sheet::SingleSelectMeta select;
  // `sample_entry` picks from these two options by the parity of `n`; an option removed here would
  // leave rows pointing at an id the sheet does not define.
  select.options = {{option_id(1), "red", {}}, {option_id(2), "blue", {}}};
  s.headers.push_back(header(select_col(), "colour", {select}));
  // The one header that is not of the default `Row` kind; `sample_entry` sets no value for it.
  s.headers.push_back(
      header(scalar_col(), "total", {sheet::NumberMeta{2, {}, {}, {}}}, sheet::HeaderKind::Scalar));
  s.primary_key_header_id = text_col();
  s.created_at = at_micros(1'700'000'000'000'000);
  s.updated_at = s.created_at;
  s.created_by = user_id(1);
  return s;
}

// Every value follows from `n`. Row 3 has the text "row 3", the number 3.25, false, a date 3 ms
// after the base, the option "blue" and revision 3; row 4 has true and "red". Sheet and workspace
// ids are taken from `sheet`, so the entry belongs to whichever sheet is passed.
sheet::Entry sample_entry(const sheet::Sheet& sheet, uint64_t n, bool deleted) {
  sheet::Entry e;
  e.id = entry_id(n);
  e.sheet_id = sheet.id;
  e.workspace_id = sheet.workspace_id;
  e.values.insert_or_assign(text_col(), types::CellValue::text("row " + std::to_string(n)));
  // The fixed ".25" gives two decimals, which fits the column's precision of 2, so no rounding is
  // needed.
  e.values.insert_or_assign(
      number_col(),
      types::CellValue::number(*platform::Decimal::parse_plain(std::to_string(n) + ".25")));
  e.values.insert_or_assign(bool_col(), types::CellValue::boolean(n % 2 == 0));
  e.values.insert_or_assign(
      date_col(), types::CellValue::date(at_micros(1'600'000'000'000'000 + int64_t(n) * 1'000)));
  // An even `n` gives option 1, an odd `n` option 2.
  e.values.insert_or_assign(select_col(), types::CellValue::select(option_id(1 + n % 2)));
  e.created_at = at_micros(1'700'000'000'000'000 + int64_t(n));
  e.created_by = user_id(2);
  // Half a second after creation, so the two stamps differ in every row. A deletion stamp, one
  // second after the base, stays later than this one while `n` is below 500'000.
  e.updated_at = at_micros(1'700'000'000'500'000 + int64_t(n));
  e.updated_by = user_id(3);
  e.revision = n;
  if (deleted) e.deleted_at = at_micros(1'700'000'001'000'000);
  return e;
}

// The envelope header has to be written before the CBOR, since both append to the same buffer and
// a reader meets the header first.
Bytes entry_value(const sheet::Entry& entry) {
  Bytes out;
  platform::envelope::write_header(out);
  platform::cbor::CborWriter w(out);
  if (!sheet::meta::cbor_write_entry(w, entry)) throw std::runtime_error("encode entry");
  return out;
}

namespace {
// The array's length is written ahead of its items, so exactly `ids.size()` texts must follow. An
// empty list gives the envelope and an array of length zero, not an empty value.
template <class Id>
Bytes ids_value(const std::vector<Id>& ids) {
  Bytes out;
  platform::envelope::write_header(out);
  platform::cbor::CborWriter w(out);
  w.array(ids.size());
  for (const auto& id : ids) w.text(id.to_string());
  return out;
}
}  // namespace

Bytes entry_ids_value(const std::vector<types::EntryId>& ids) { return ids_value(ids); }
Bytes sheet_ids_value(const std::vector<types::SheetId>& ids) { return ids_value(ids); }

// The key kinds and names below are part of the stored form: a record put under another name would
// not be found by code that looks it up by these.
store::StoreKey sheet_record_key(const types::SheetId& id) {
  return store::StoreKey::metadata("sheet", id.to_string());
}
store::StoreKey workspace_index_key(const types::WorkspaceId& ws) {
  return store::StoreKey::metadata("sheet_workspace_index", ws.to_string());
}
store::StoreKey entry_record_key(const types::SheetId& sheet, const types::EntryId& entry) {
  return store::StoreKey::sheet(sheet, "entry", entry.to_string());
}
// One fixed key, "all", holds the list for the whole sheet, unlike the entry records, which have a
// key apiece.
store::StoreKey entry_index_key(const types::SheetId& sheet) {
  return store::StoreKey::sheet(sheet, "entry_index", "all");
}

// The backend in `oss` is opened first because the store over `wal` is built on it. The store is
// an optional so that it can be filled here in the body, after both steps have been checked by
// `must`.
RecordStore::RecordStore(const std::filesystem::path& data_dir) {
  auto backend = must(store::LocalBackend::create(data_dir / "oss"), "open backend");
  store_.emplace(must(store::MemoryStore::open(data_dir / "wal", backend), "open store"));
}

void RecordStore::put(store::StoreKey key, Bytes value) {
  auto r = store_->put(std::move(key), std::move(value));
  if (!r) throw std::runtime_error("put: " + r.error().message());
}

std::optional<Bytes> RecordStore::get(const store::StoreKey& key) const {
  return must(store_->get(key), "get");
}

// Writes the sheet's own record and leaves the workspace index alone; a test that wants the sheet
// listed calls `put_workspace_index` as well.
void RecordStore::put_sheet(const sheet::Sheet& sheet) {
  auto value = sheet::meta::cbor_write_sheet(sheet);
  if (!value) throw std::runtime_error("encode sheet");
  put(sheet_record_key(sheet.id), std::move(*value));
}

// `ids` is the complete list: it is written as given and not merged with an index already stored.
void RecordStore::put_workspace_index(const types::WorkspaceId& ws,
                                      const std::vector<types::SheetId>& ids) {
  put(workspace_index_key(ws), sheet_ids_value(ids));
}

// The index is built from this call's entries alone, so a second call for the same sheet must pass
// the earlier entries again to keep them listed. Deleted entries are listed too. Keys use `sheet`,
// not each entry's own `sheet_id`, and no entries still writes an empty index.
void RecordStore::put_entries(const types::SheetId& sheet,
                              const std::vector<sheet::Entry>& entries) {
  std::vector<types::EntryId> ids;
  for (const auto& e : entries) {
    put(entry_record_key(sheet, e.id), entry_value(e));
    ids.push_back(e.id);
  }
  put(entry_index_key(sheet), entry_ids_value(ids));
}

// `encode_record` supplies the whole frame, so its output is returned without going through
// `raw_frame`, which would wrap it a second time.
std::string frame_of(const columnar::ColumnWalRecord& record) {
  Bytes out;
  if (!columnar::codec::encode_record(record, out)) throw std::runtime_error("encode record");
  return to_string(out);
}

// The payload is framed without being decoded, so a test can put bytes that are no record inside a
// frame whose length and checksum are right.
std::string raw_frame(std::string_view payload) {
  Bytes out;
  platform::frame::append_frame(out,
                                {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  return to_string(out);
}

// The fields are written by position with no names, so the order of the calls is the format. The
// variant number comes first and selects the record type: 0 here, 2 for the soft delete below.
std::string legacy_append_text(const types::SheetId& sheet, const types::EntryId& entry,
                               int64_t created_at, const types::HeaderId& header,
                               std::string_view text) {
  Bytes out;
  platform::compact::Writer w(out);
  w.put_variant(0);
  w.put_str(sheet.to_string());
  w.put_str(entry.to_string());
  w.put_i64(created_at);
  w.put_u8(0);  // no author
  // The number of cells: one pair of header id and value follows.
  w.put_u64(1);
  w.put_str(header.to_string());
  auto cell = types::write_compact_cell(types::CellValue::text(std::string(text)));
  // The cell is encoded into its own buffer and appended directly, with nothing written after it.
  out.insert(out.end(), cell->begin(), cell->end());
  return raw_frame(to_string(out));
}

std::string legacy_soft_delete(const types::SheetId& sheet, const types::EntryId& entry,
                               int64_t at) {
  Bytes out;
  platform::compact::Writer w(out);
  w.put_variant(2);
  w.put_str(sheet.to_string());
  w.put_str(entry.to_string());
  w.put_i64(at);
  return raw_frame(to_string(out));
}

// Carries the creation stamp and author but not the update stamp, revision or deletion. A deleted
// sample entry thus logs the same append as a live one; its deletion needs a record of its own.
columnar::ColumnWalRecord append_of(const sheet::Entry& entry) {
  types::CellList cells(entry.values.begin(), entry.values.end());
  return {columnar::ColumnWalRecord::AppendRow{entry.sheet_id, entry.id,
                                               entry.created_at.unix_micros(), entry.created_by,
                                               std::move(cells)}};
}

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier contents. The stream is a temporary, so it is flushed and closed by the end of
// the statement and a following read sees the bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Creates the file if it is missing, so a log can be laid frame by frame from nothing.
void append_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), bytes.size());
}

}  // namespace quorvex::testing::datadir
