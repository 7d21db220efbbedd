// The field tables of the column log's records in their CBOR form, shared by the decoder and by
// the check that judges a log's torn tail, so that both read a record by the same names.
#pragma once

#include "platform/cbor/record.hpp"

namespace quorvex::columnar::codec {

inline constexpr platform::cbor::FieldLayout kAppendRowFields[] = {
    {"sheet_id"}, {"entry_id"}, {"created_at_micros"}, {"created_by", false}, {"cells"}};
inline constexpr platform::cbor::FieldLayout kUpdateCellsFields[] = {{"sheet_id"},
                                                                     {"entry_id"},
                                                                     {"updated_at_micros"},
                                                                     {"updated_by", false},
                                                                     {"before_revision"},
                                                                     {"new_revision"},
                                                                     {"changes"}};
inline constexpr platform::cbor::FieldLayout kAtFields[] = {
    {"sheet_id"}, {"entry_id"}, {"at_micros"}};
inline constexpr platform::cbor::FieldLayout kSchemaChangeFields[] = {{"sheet_id"}, {"change"}};
inline constexpr platform::cbor::FieldLayout kCompactedFields[] = {
    {"sheet_id"}, {"old_chunk_ids"}, {"new_chunk_id"}};
inline constexpr platform::cbor::FieldLayout kSnapshotFields[] = {
    {"sheet_id"}, {"chunk_id"}, {"arrow_ipc_bytes"}};
inline constexpr platform::cbor::FieldLayout kSnapshotRefFields[] = {
    {"sheet_id"}, {"chunk_id"}, {"gen"}, {"byte_len"}, {"crc32"}};
inline constexpr platform::cbor::FieldLayout kTombstonedFields[] = {
    {"sheet_id"}, {"entry_id"}, {"row_meta"}, {"cells"}};

// One layout per variant of `ColumnWalRecord`, in the order of its variant index.
inline constexpr platform::cbor::RecordLayout kRecordLayouts[] = {
    {"struct variant ColumnWalRecord::AppendRow", kAppendRowFields},
    {"struct variant ColumnWalRecord::UpdateCells", kUpdateCellsFields},
    {"struct variant ColumnWalRecord::SoftDelete", kAtFields},
    {"struct variant ColumnWalRecord::Restore", kAtFields},
    {"struct variant ColumnWalRecord::SchemaChange", kSchemaChangeFields},
    {"struct variant ColumnWalRecord::CompactedChunks", kCompactedFields},
    {"struct variant ColumnWalRecord::WriteChunkSnapshot", kSnapshotFields},
    {"struct variant ColumnWalRecord::WriteChunkSnapshotRef", kSnapshotRefFields},
    {"struct variant ColumnWalRecord::TombstonedRow", kTombstonedFields},
};

}  // namespace quorvex::columnar::codec
