// Builds server data directories for the operator commands: sheet, row and index records put
// into the record store in the stored forms the sheet service reads, and column-delta logs laid
// frame by frame (encoded records, raw payloads, legacy records, torn and damaged frames).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/codec/record.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "store/key.hpp"
#include "store/memory.hpp"
#include "types/id.hpp"

namespace quorvex::testing::datadir {

using Bytes = std::vector<uint8_t>;

// Ids with a readable order: `sheet_id(1) < sheet_id(2)`.
types::SheetId sheet_id(uint64_t n);
types::EntryId entry_id(uint64_t n);
types::HeaderId header_id(uint64_t n);
types::WorkspaceId workspace_id(uint64_t n);
types::UserId user_id(uint64_t n);
types::SelectOptionId option_id(uint64_t n);

// Header ids of the sample sheet's columns.
types::HeaderId text_col();
types::HeaderId number_col();  // number with precision 2
types::HeaderId bool_col();
types::HeaderId date_col();
types::HeaderId select_col();
types::HeaderId scalar_col();  // a sheet-level value: no column

// A sheet with a text, number, bool, date and single-select column and one scalar header.
sheet::Sheet sample_sheet(const types::SheetId& id, const types::WorkspaceId& ws);
// Row `n` of the sample sheet: every column set to a value that the columnar copy gives back
// exactly; whole-microsecond stamps; revision `n`; deleted when `deleted`.
sheet::Entry sample_entry(const sheet::Sheet& sheet, uint64_t n, bool deleted = false);

// The stored values the sheet service writes: envelope + CBOR.
Bytes entry_value(const sheet::Entry& entry);
Bytes entry_ids_value(const std::vector<types::EntryId>& ids);
Bytes sheet_ids_value(const std::vector<types::SheetId>& ids);

store::StoreKey sheet_record_key(const types::SheetId& id);
store::StoreKey workspace_index_key(const types::WorkspaceId& ws);
store::StoreKey entry_record_key(const types::SheetId& sheet, const types::EntryId& entry);
store::StoreKey entry_index_key(const types::SheetId& sheet);

// The record store of a data directory, opened in this process for the length of one scope
// (close it before the binary runs on the directory).
class RecordStore {
 public:
  explicit RecordStore(const std::filesystem::path& data_dir);

  void put_sheet(const sheet::Sheet& sheet);
  void put_workspace_index(const types::WorkspaceId& ws, const std::vector<types::SheetId>& ids);
  // Each entry's record, then the sheet's entry index listing them in order.
  void put_entries(const types::SheetId& sheet, const std::vector<sheet::Entry>& entries);
  void put(store::StoreKey key, Bytes value);
  std::optional<Bytes> get(const store::StoreKey& key) const;

 private:
  std::optional<store::MemoryStore> store_;
};

// ---- the column-delta log ----

// One frame as the log writes it.
std::string frame_of(const columnar::ColumnWalRecord& record);
// u32 LE length, u32 LE CRC-32, payload.
std::string raw_frame(std::string_view payload);
// A legacy (compact-binary) `AppendRow` with one text cell, and a legacy `SoftDelete`.
std::string legacy_append_text(const types::SheetId& sheet, const types::EntryId& entry,
                               int64_t created_at, const types::HeaderId& header,
                               std::string_view text);
std::string legacy_soft_delete(const types::SheetId& sheet, const types::EntryId& entry,
                               int64_t at);

// The `AppendRow` that the server logs for a sample entry.
columnar::ColumnWalRecord append_of(const sheet::Entry& entry);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
void append_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvex::testing::datadir
