#include "columnar/codec/cbor_read.hpp"

#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar::codec {

namespace cbor = platform::cbor;
using cbor::assign;
using cbor::FieldLayout;
using cbor::RecordLayout;
using types::cbor_read_id;

namespace {

using R = ColumnWalRecord;

constexpr FieldLayout kAppendRowFields[] = {
    {"sheet_id"}, {"entry_id"}, {"created_at_micros"}, {"created_by", false}, {"cells"}};
constexpr FieldLayout kUpdateCellsFields[] = {{"sheet_id"},
                                              {"entry_id"},
                                              {"updated_at_micros"},
                                              {"updated_by", false},
                                              {"before_revision"},
                                              {"new_revision"},
                                              {"changes"}};
constexpr FieldLayout kAtFields[] = {{"sheet_id"}, {"entry_id"}, {"at_micros"}};
constexpr FieldLayout kSchemaChangeFields[] = {{"sheet_id"}, {"change"}};
constexpr FieldLayout kCompactedFields[] = {{"sheet_id"}, {"old_chunk_ids"}, {"new_chunk_id"}};
constexpr FieldLayout kSnapshotFields[] = {{"sheet_id"}, {"chunk_id"}, {"arrow_ipc_bytes"}};
constexpr FieldLayout kSnapshotRefFields[] = {
    {"sheet_id"}, {"chunk_id"}, {"gen"}, {"byte_len"}, {"crc32"}};
constexpr FieldLayout kTombstonedFields[] = {{"sheet_id"}, {"entry_id"}, {"row_meta"}, {"cells"}};

constexpr RecordLayout kAppendRow{"struct variant ColumnWalRecord::AppendRow", kAppendRowFields};
constexpr RecordLayout kUpdateCells{"struct variant ColumnWalRecord::UpdateCells",
                                    kUpdateCellsFields};
constexpr RecordLayout kSoftDelete{"struct variant ColumnWalRecord::SoftDelete", kAtFields};
constexpr RecordLayout kRestore{"struct variant ColumnWalRecord::Restore", kAtFields};
constexpr RecordLayout kSchemaChange{"struct variant ColumnWalRecord::SchemaChange",
                                     kSchemaChangeFields};
constexpr RecordLayout kCompacted{"struct variant ColumnWalRecord::CompactedChunks",
                                  kCompactedFields};
constexpr RecordLayout kSnapshot{"struct variant ColumnWalRecord::WriteChunkSnapshot",
                                 kSnapshotFields};
constexpr RecordLayout kSnapshotRef{"struct variant ColumnWalRecord::WriteChunkSnapshotRef",
                                    kSnapshotRefFields};
constexpr RecordLayout kTombstoned{"struct variant ColumnWalRecord::TombstonedRow",
                                   kTombstonedFields};

constexpr FieldLayout kAddColumnFields[] = {{"header_id"}, {"kind"}};
constexpr FieldLayout kDropColumnFields[] = {{"header_id"}};
constexpr FieldLayout kChangeKindFields[] = {{"header_id"}, {"new_kind"}};
constexpr RecordLayout kChangeLayouts[] = {
    {"struct variant ColumnSchemaChange::AddColumn", kAddColumnFields},
    {"struct variant ColumnSchemaChange::DropColumn", kDropColumnFields},
    {"struct variant ColumnSchemaChange::ChangeKind", kChangeKindFields},
};

constexpr FieldLayout kDecimalFields[] = {{"scale"}};
constexpr RecordLayout kDecimal{"struct variant ColumnKind::Decimal", kDecimalFields};
constexpr std::string_view kKindNames[] = {"Bool", "Decimal", "Timestamp", "Text", "Encoded"};

constexpr FieldLayout kRowMetaFields[] = {{"created_at_micros"}, {"created_by", false},
                                          {"updated_at_micros"}, {"updated_by", false},
                                          {"revision"},          {"deleted_at_micros", false}};
constexpr RecordLayout kRowMeta{"struct RowMeta", kRowMetaFields};

// Ids an array of chunk ids, and bytes a byte list, reserve ahead of those read (1 MiB).
constexpr size_t kChunkIdReserve = 131072;
constexpr size_t kByteReserve = 1048576;

template <class T>
CborResult<T> read_payload(CborReader& r, const RecordLayout& layout, T value, auto&& read_field) {
  auto res = cbor::read_variant_payload(
      r, layout, [&](CborReader& rr, size_t i) { return read_field(rr, i, value); });
  if (!res) return std::unexpected(res.error());
  return value;
}

CborResult<R::AppendRow> read_append_row(CborReader& r) {
  return read_payload(r, kAppendRow, R::AppendRow{},
                      [](CborReader& rr, size_t i, R::AppendRow& v) -> CborResult<void> {
                        switch (i) {
                          case 0:
                            return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
                          case 1:
                            return assign(v.entry_id, cbor_read_id<EntryId>(rr));
                          case 2:
                            return assign(v.created_at_micros, cbor::read_i64(rr));
                          case 3:
                            return assign(v.created_by, cbor_read_optional_user_id(rr));
                          default:
                            return assign(v.cells, types::cbor_read_cells(rr));
                        }
                      });
}

template <class V>
CborResult<V> read_at_record(CborReader& r, const RecordLayout& layout) {
  return read_payload(r, layout, V{}, [](CborReader& rr, size_t i, V& v) -> CborResult<void> {
    switch (i) {
      case 0:
        return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
      case 1:
        return assign(v.entry_id, cbor_read_id<EntryId>(rr));
      default:
        return assign(v.at_micros, cbor::read_i64(rr));
    }
  });
}

CborResult<R::SchemaChange> read_schema_change_record(CborReader& r) {
  return read_payload(r, kSchemaChange, R::SchemaChange{},
                      [](CborReader& rr, size_t i, R::SchemaChange& v) -> CborResult<void> {
                        if (i == 0) return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
                        return assign(v.change, cbor_read_schema_change(rr));
                      });
}

CborResult<R::CompactedChunks> read_compacted(CborReader& r) {
  return read_payload(r, kCompacted, R::CompactedChunks{},
                      [](CborReader& rr, size_t i, R::CompactedChunks& v) -> CborResult<void> {
                        switch (i) {
                          case 0:
                            return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
                          case 1:
                            return assign(v.old_chunk_ids, cbor_read_chunk_id_list(rr));
                          default:
                            return assign(v.new_chunk_id, cbor::read_u64(rr));
                        }
                      });
}

CborResult<R::WriteChunkSnapshot> read_snapshot(CborReader& r) {
  return read_payload(r, kSnapshot, R::WriteChunkSnapshot{},
                      [](CborReader& rr, size_t i, R::WriteChunkSnapshot& v) -> CborResult<void> {
                        switch (i) {
                          case 0:
                            return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
                          case 1:
                            return assign(v.chunk_id, cbor::read_u64(rr));
                          default:
                            return assign(v.arrow_ipc_bytes, cbor_read_byte_array(rr));
                        }
                      });
}

CborResult<R::WriteChunkSnapshotRef> read_snapshot_ref(CborReader& r) {
  return read_payload(
      r, kSnapshotRef, R::WriteChunkSnapshotRef{},
      [](CborReader& rr, size_t i, R::WriteChunkSnapshotRef& v) -> CborResult<void> {
        switch (i) {
          case 0:
            return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
          case 1:
            return assign(v.chunk_id, cbor::read_u64(rr));
          case 2:
            return assign(v.gen, cbor::read_u64(rr));
          case 3:
            return assign(v.byte_len, cbor::read_u64(rr));
          default:
            return assign(v.crc32, cbor::read_u32(rr));
        }
      });
}

CborResult<R::TombstonedRow> read_tombstoned(CborReader& r) {
  return read_payload(r, kTombstoned, R::TombstonedRow{},
                      [](CborReader& rr, size_t i, R::TombstonedRow& v) -> CborResult<void> {
                        switch (i) {
                          case 0:
                            return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
                          case 1:
                            return assign(v.entry_id, cbor_read_id<EntryId>(rr));
                          case 2:
                            return assign(v.row_meta, cbor_read_row_meta(rr));
                          default:
                            return assign(v.cells, types::cbor_read_cells(rr));
                        }
                      });
}

template <class V>
CborResult<ColumnWalRecord> as_record(CborResult<V>&& v) {
  if (!v) return std::unexpected(std::move(v).error());
  return ColumnWalRecord{std::move(*v)};
}

}  // namespace

CborResult<ColumnWalRecord> cbor_read_column_wal_record(CborReader& r) {
  auto e = cbor::read_enum_entry(r, ColumnWalRecord::kNames);
  if (!e) return std::unexpected(e.error());
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  switch (e->index) {
    case 0:
      return as_record(read_append_row(r));
    case 1:
      return as_record(cbor_read_update_cells(r));
    case 2:
      return as_record(read_at_record<R::SoftDelete>(r, kSoftDelete));
    case 3:
      return as_record(read_at_record<R::Restore>(r, kRestore));
    case 4:
      return as_record(read_schema_change_record(r));
    case 5:
      return as_record(read_compacted(r));
    case 6:
      return as_record(read_snapshot(r));
    case 7:
      return as_record(read_snapshot_ref(r));
    default:
      return as_record(read_tombstoned(r));
  }
}

CborResult<ColumnWalRecord::UpdateCells> cbor_read_update_cells(CborReader& r) {
  return read_payload(r, kUpdateCells, R::UpdateCells{},
                      [](CborReader& rr, size_t i, R::UpdateCells& v) -> CborResult<void> {
                        switch (i) {
                          case 0:
                            return assign(v.sheet_id, cbor_read_id<SheetId>(rr));
                          case 1:
                            return assign(v.entry_id, cbor_read_id<EntryId>(rr));
                          case 2:
                            return assign(v.updated_at_micros, cbor::read_i64(rr));
                          case 3:
                            return assign(v.updated_by, cbor_read_optional_user_id(rr));
                          case 4:
                            return assign(v.before_revision, cbor::read_u64(rr));
                          case 5:
                            return assign(v.new_revision, cbor::read_u64(rr));
                          default:
                            return assign(v.changes, types::cbor_read_cells(rr));
                        }
                      });
}

CborResult<int8_t> cbor_read_decimal_scale(CborReader& r) { return cbor::read_i8(r); }

CborResult<ColumnKind> cbor_read_column_kind(CborReader& r) {
  auto e = cbor::read_enum_entry(r, kKindNames);
  if (!e) return std::unexpected(e.error());
  const auto tag = static_cast<ColumnKind::Tag>(e->index);
  if (tag != ColumnKind::Tag::Decimal) {
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    switch (tag) {
      case ColumnKind::Tag::Bool:
        return ColumnKind::boolean();
      case ColumnKind::Tag::Timestamp:
        return ColumnKind::timestamp();
      case ColumnKind::Tag::Text:
        return ColumnKind::text();
      default:
        return ColumnKind::encoded();
    }
  }
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  int8_t scale = 0;
  auto res = cbor::read_variant_payload(r, kDecimal, [&](CborReader& rr, size_t) {
    return assign(scale, cbor_read_decimal_scale(rr));
  });
  if (!res) return std::unexpected(res.error());
  return ColumnKind::decimal(scale);
}

CborResult<ColumnSchemaChange> cbor_read_schema_change(CborReader& r) {
  auto e = cbor::read_enum_entry(r, ColumnSchemaChange::kNames);
  if (!e) return std::unexpected(e.error());
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  HeaderId header;
  ColumnKind kind = ColumnKind::boolean();
  auto res = cbor::read_variant_payload(r, kChangeLayouts[e->index],
                                        [&](CborReader& rr, size_t i) -> CborResult<void> {
                                          if (i == 0)
                                            return assign(header, cbor_read_id<HeaderId>(rr));
                                          return assign(kind, cbor_read_column_kind(rr));
                                        });
  if (!res) return std::unexpected(res.error());
  switch (e->index) {
    case 0:
      return ColumnSchemaChange{ColumnSchemaChange::AddColumn{header, kind}};
    case 1:
      return ColumnSchemaChange{ColumnSchemaChange::DropColumn{header}};
    default:
      return ColumnSchemaChange{ColumnSchemaChange::ChangeKind{header, kind}};
  }
}

CborResult<RowMeta> cbor_read_row_meta(CborReader& r) {
  RowMeta m;
  auto res =
      cbor::read_plain_record(r, kRowMeta, [&](CborReader& rr, size_t i) -> CborResult<void> {
        switch (i) {
          case 0:
            return assign(m.created_at_micros, cbor::read_i64(rr));
          case 1:
            return assign(m.created_by, cbor_read_optional_user_id(rr));
          case 2:
            return assign(m.updated_at_micros, cbor::read_i64(rr));
          case 3:
            return assign(m.updated_by, cbor_read_optional_user_id(rr));
          case 4:
            return assign(m.revision, cbor::read_u64(rr));
          default:
            return assign(m.deleted_at_micros, cbor::read_optional(rr, cbor::read_i64));
        }
      });
  if (!res) return std::unexpected(res.error());
  return m;
}

CborResult<std::optional<UserId>> cbor_read_optional_user_id(CborReader& r) {
  return cbor::read_optional(r, cbor_read_id<UserId>);
}

CborResult<std::vector<uint64_t>> cbor_read_chunk_id_list(CborReader& r) {
  return cbor::read_list<uint64_t>(r, kChunkIdReserve, cbor::read_u64,
                                   [](uint8_t b) -> CborResult<uint64_t> { return b; });
}

CborResult<std::vector<uint8_t>> cbor_read_byte_array(CborReader& r) {
  return cbor::read_list<uint8_t>(r, kByteReserve, cbor::read_u8,
                                  [](uint8_t b) -> CborResult<uint8_t> { return b; });
}

}  // namespace quorvex::columnar::codec
