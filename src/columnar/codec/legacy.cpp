#include "columnar/codec/legacy.hpp"

#include "types/cell_codec.hpp"

namespace quorvex::columnar::codec {

namespace compact = platform::compact;
using compact::Reader;
using types::read_compact_id;

namespace {

using R = ColumnWalRecord;

constexpr size_t kCellListReserve = 16384;
constexpr size_t kChunkIdReserve = 131072;
constexpr size_t kByteReserve = 1048576;

#define QX_LEGACY_TRY(var, expr)                                    \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r).error()); \
  auto var = std::move(*var##_r)

LegacyResult<std::optional<UserId>> read_optional_user(Reader& r) {
  QX_LEGACY_TRY(some, r.read_option_tag());
  if (!some) return std::optional<UserId>();
  QX_LEGACY_TRY(id, read_compact_id<UserId>(r));
  return std::optional<UserId>(id);
}

LegacyResult<ColumnSchemaChange> read_legacy_schema_change(Reader& r) {
  QX_LEGACY_TRY(index, r.read_variant(3));
  QX_LEGACY_TRY(header, read_compact_id<HeaderId>(r));
  if (index == 1) return ColumnSchemaChange{ColumnSchemaChange::DropColumn{header}};
  QX_LEGACY_TRY(kind, read_legacy_column_kind(r));
  if (index == 0) return ColumnSchemaChange{ColumnSchemaChange::AddColumn{header, kind}};
  return ColumnSchemaChange{ColumnSchemaChange::ChangeKind{header, kind}};
}

LegacyResult<ColumnWalRecord::Body> read_body(Reader& r) {
  QX_LEGACY_TRY(index, r.read_variant(9));
  QX_LEGACY_TRY(sheet, read_compact_id<SheetId>(r));
  switch (index) {
    case 0: {
      QX_LEGACY_TRY(entry, read_compact_id<EntryId>(r));
      QX_LEGACY_TRY(at, r.read_i64());
      QX_LEGACY_TRY(by, read_optional_user(r));
      QX_LEGACY_TRY(cells, read_legacy_cells(r));
      return R::AppendRow{sheet, entry, at, by, std::move(cells)};
    }
    case 1: {
      QX_LEGACY_TRY(entry, read_compact_id<EntryId>(r));
      QX_LEGACY_TRY(at, r.read_i64());
      QX_LEGACY_TRY(by, read_optional_user(r));
      QX_LEGACY_TRY(before, r.read_u64());
      QX_LEGACY_TRY(after, r.read_u64());
      QX_LEGACY_TRY(changes, read_legacy_cells(r));
      return R::UpdateCells{sheet, entry, at, by, before, after, std::move(changes)};
    }
    case 2:
    case 3: {
      QX_LEGACY_TRY(entry, read_compact_id<EntryId>(r));
      QX_LEGACY_TRY(at, r.read_i64());
      if (index == 2) return R::SoftDelete{sheet, entry, at};
      return R::Restore{sheet, entry, at};
    }
    case 4: {
      QX_LEGACY_TRY(change, read_legacy_schema_change(r));
      return R::SchemaChange{sheet, std::move(change)};
    }
    case 5: {
      QX_LEGACY_TRY(n, r.read_usize());
      std::vector<uint64_t> ids;
      ids.reserve(compact::capped_reserve(n, kChunkIdReserve));
      for (uint64_t i = 0; i < n; ++i) {
        QX_LEGACY_TRY(id, r.read_u64());
        ids.push_back(id);
      }
      QX_LEGACY_TRY(next, r.read_u64());
      return R::CompactedChunks{sheet, std::move(ids), next};
    }
    case 6: {
      QX_LEGACY_TRY(chunk, r.read_u64());
      QX_LEGACY_TRY(n, r.read_usize());
      std::vector<uint8_t> bytes;
      bytes.reserve(compact::capped_reserve(n, kByteReserve));
      // Byte by byte, so that a short list reports one missing byte, as each element is read.
      for (uint64_t i = 0; i < n; ++i) {
        QX_LEGACY_TRY(b, r.read_u8());
        bytes.push_back(b);
      }
      return R::WriteChunkSnapshot{sheet, chunk, std::move(bytes)};
    }
    case 7: {
      QX_LEGACY_TRY(chunk, r.read_u64());
      QX_LEGACY_TRY(gen, r.read_u64());
      QX_LEGACY_TRY(len, r.read_u64());
      QX_LEGACY_TRY(crc, r.read_u32());
      return R::WriteChunkSnapshotRef{sheet, chunk, gen, len, crc};
    }
    default: {
      QX_LEGACY_TRY(entry, read_compact_id<EntryId>(r));
      QX_LEGACY_TRY(meta, read_legacy_row_meta(r));
      QX_LEGACY_TRY(cells, read_legacy_cells(r));
      return R::TombstonedRow{sheet, entry, std::move(meta), std::move(cells)};
    }
  }
}

}  // namespace

LegacyResult<LegacyRecord> read_legacy_record(std::span<const uint8_t> payload) {
  Reader r(payload);
  QX_LEGACY_TRY(body, read_body(r));
  return LegacyRecord{ColumnWalRecord{std::move(body)}, r.position()};
}

LegacyResult<CellList> read_legacy_cells(Reader& r) {
  QX_LEGACY_TRY(n, r.read_usize());
  CellList cells;
  cells.reserve(compact::capped_reserve(n, kCellListReserve));
  for (uint64_t i = 0; i < n; ++i) {
    QX_LEGACY_TRY(header, read_compact_id<HeaderId>(r));
    QX_LEGACY_TRY(value, types::read_compact_cell(r));
    cells.emplace_back(header, std::move(value));
  }
  return cells;
}

LegacyResult<RowMeta> read_legacy_row_meta(Reader& r) {
  RowMeta m;
  QX_LEGACY_TRY(created, r.read_i64());
  m.created_at_micros = created;
  QX_LEGACY_TRY(created_by, read_optional_user(r));
  m.created_by = created_by;
  QX_LEGACY_TRY(updated, r.read_i64());
  m.updated_at_micros = updated;
  QX_LEGACY_TRY(updated_by, read_optional_user(r));
  m.updated_by = updated_by;
  QX_LEGACY_TRY(revision, r.read_u64());
  m.revision = revision;
  QX_LEGACY_TRY(deleted, r.read_option_tag());
  if (deleted) {
    QX_LEGACY_TRY(at, r.read_i64());
    m.deleted_at_micros = at;
  }
  return m;
}

LegacyResult<ColumnKind> read_legacy_column_kind(Reader& r) {
  QX_LEGACY_TRY(index, r.read_variant(5));
  switch (index) {
    case 0:
      return ColumnKind::boolean();
    case 1: {
      QX_LEGACY_TRY(scale, r.read_i8());
      return ColumnKind::decimal(scale);
    }
    case 2:
      return ColumnKind::timestamp();
    case 3:
      return ColumnKind::text();
    default:
      return ColumnKind::encoded();
  }
}

#undef QX_LEGACY_TRY

}  // namespace quorvex::columnar::codec
