// Canonical CBOR writers of the column-log records and of the nested values that the snapshot
// sidecar shares with them: one pass straight into the caller's buffer, fields in declaration
// order, null for an absent optional value. None of them can fail.
#pragma once

#include "columnar/codec/record.hpp"
#include "columnar/kind.hpp"
#include "columnar/row_meta.hpp"
#include "platform/cbor/writer.hpp"

namespace quorvex::columnar::codec {

// "Bool", "Timestamp", "Text", "Encoded" as bare names; {"Decimal": {"scale": n}}.
void cbor_write_column_kind(platform::cbor::CborWriter& w, ColumnKind kind);
// A map of the six fields.
void cbor_write_row_meta(platform::cbor::CborWriter& w, const RowMeta& meta);
// {"AddColumn": {"header_id": .., "kind": ..}} and its siblings.
void cbor_write_schema_change(platform::cbor::CborWriter& w, const ColumnSchemaChange& change);
// A snapshot record's item up to and including the head of its byte array of `byte_count`
// elements: what `cbor_write_record` writes before the elements.
void cbor_write_snapshot_head(platform::cbor::CborWriter& w, const SheetId& sheet_id,
                              uint64_t chunk_id, uint64_t byte_count);
// The record's one CBOR item (without the envelope): {"<Variant>": {<fields>}}.
void cbor_write_record(platform::cbor::CborWriter& w, const ColumnWalRecord& record);

}  // namespace quorvex::columnar::codec
