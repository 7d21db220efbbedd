// The records of the column-delta log: `ColumnWalRecord` (one change to the columnar state of
// one sheet) and the schema change it may carry. Variant and field order are part of the stored
// forms: the legacy form stores the variant position, the CBOR readers list the names in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "columnar/kind.hpp"
#include "columnar/row_meta.hpp"
#include "types/cell_codec.hpp"
#include "types/id.hpp"

namespace quorvex::columnar {

using types::CellList;
using types::EntryId;
using types::HeaderId;
using types::SheetId;
using types::UserId;

// The variants of `ColumnSchemaChange` (declared apart so that the variant can be default
// constructed).
namespace schema_change {
struct AddColumn {
  HeaderId header_id;
  ColumnKind kind = ColumnKind::boolean();
  friend bool operator==(const AddColumn&, const AddColumn&) = default;
};
struct DropColumn {
  HeaderId header_id;
  friend bool operator==(const DropColumn&, const DropColumn&) = default;
};
struct ChangeKind {
  HeaderId header_id;
  ColumnKind new_kind = ColumnKind::boolean();
  friend bool operator==(const ChangeKind&, const ChangeKind&) = default;
};
}  // namespace schema_change

// A change of a sheet's columns; three variants in this order.
struct ColumnSchemaChange {
  using AddColumn = schema_change::AddColumn;
  using DropColumn = schema_change::DropColumn;
  using ChangeKind = schema_change::ChangeKind;
  using Body = std::variant<AddColumn, DropColumn, ChangeKind>;
  static constexpr std::string_view kNames[] = {"AddColumn", "DropColumn", "ChangeKind"};

  Body body;

  friend bool operator==(const ColumnSchemaChange&, const ColumnSchemaChange&) = default;
};

// The variants of `ColumnWalRecord`.
namespace wal_record {
struct AppendRow {
  SheetId sheet_id;
  EntryId entry_id;
  int64_t created_at_micros = 0;
  std::optional<UserId> created_by;
  CellList cells;
  friend bool operator==(const AppendRow&, const AppendRow&) = default;
};
struct UpdateCells {
  SheetId sheet_id;
  EntryId entry_id;
  int64_t updated_at_micros = 0;
  std::optional<UserId> updated_by;
  uint64_t before_revision = 0;
  uint64_t new_revision = 0;
  CellList changes;
  friend bool operator==(const UpdateCells&, const UpdateCells&) = default;
};
struct SoftDelete {
  SheetId sheet_id;
  EntryId entry_id;
  int64_t at_micros = 0;
  friend bool operator==(const SoftDelete&, const SoftDelete&) = default;
};
struct Restore {
  SheetId sheet_id;
  EntryId entry_id;
  int64_t at_micros = 0;
  friend bool operator==(const Restore&, const Restore&) = default;
};
struct SchemaChange {
  SheetId sheet_id;
  ColumnSchemaChange change;
  friend bool operator==(const SchemaChange&, const SchemaChange&) = default;
};
struct CompactedChunks {
  SheetId sheet_id;
  std::vector<uint64_t> old_chunk_ids;
  uint64_t new_chunk_id = 0;
  friend bool operator==(const CompactedChunks&, const CompactedChunks&) = default;
};
struct WriteChunkSnapshot {
  SheetId sheet_id;
  uint64_t chunk_id = 0;
  std::vector<uint8_t> arrow_ipc_bytes;
  friend bool operator==(const WriteChunkSnapshot&, const WriteChunkSnapshot&) = default;
};
// A snapshot kept in a baseline file: that file's generation, length and CRC-32.
struct WriteChunkSnapshotRef {
  SheetId sheet_id;
  uint64_t chunk_id = 0;
  uint64_t gen = 0;
  uint64_t byte_len = 0;
  uint32_t crc32 = 0;
  friend bool operator==(const WriteChunkSnapshotRef&, const WriteChunkSnapshotRef&) = default;
};
// A removed row kept for the sheet's recycle bin.
struct TombstonedRow {
  SheetId sheet_id;
  EntryId entry_id;
  RowMeta row_meta;
  CellList cells;
  friend bool operator==(const TombstonedRow&, const TombstonedRow&) = default;
};

}  // namespace wal_record

// One record of the column-delta log; nine variants in this order, each beginning with the
// sheet it belongs to. The value owns its ids and lists.
struct ColumnWalRecord {
  using AppendRow = wal_record::AppendRow;
  using UpdateCells = wal_record::UpdateCells;
  using SoftDelete = wal_record::SoftDelete;
  using Restore = wal_record::Restore;
  using SchemaChange = wal_record::SchemaChange;
  using CompactedChunks = wal_record::CompactedChunks;
  using WriteChunkSnapshot = wal_record::WriteChunkSnapshot;
  using WriteChunkSnapshotRef = wal_record::WriteChunkSnapshotRef;
  using TombstonedRow = wal_record::TombstonedRow;
  using Body =
      std::variant<AppendRow, UpdateCells, SoftDelete, Restore, SchemaChange, CompactedChunks,
                   WriteChunkSnapshot, WriteChunkSnapshotRef, TombstonedRow>;
  static constexpr std::string_view kNames[] = {
      "AppendRow",    "UpdateCells",     "SoftDelete",         "Restore",
      "SchemaChange", "CompactedChunks", "WriteChunkSnapshot", "WriteChunkSnapshotRef",
      "TombstonedRow"};

  Body body;

  // The sheet the record belongs to (the first field of every variant).
  const SheetId& sheet_id() const {
    return std::visit([](const auto& v) -> const SheetId& { return v.sheet_id; }, body);
  }
  std::string_view variant_name() const { return kNames[body.index()]; }

  friend bool operator==(const ColumnWalRecord&, const ColumnWalRecord&) = default;
};

}  // namespace quorvex::columnar
